#!/bin/sh
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test in both, then gives each
# fuzz target a short run.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
# The Debian package: install, run and remove it in a scratch root.
scripts/check-deb.sh build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DQZ_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
for target in build-fuzz/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target" | sed 's/^fuzz_//')
  # libFuzzer adds what it finds to its corpus directory: work on a copy.
  work="build-fuzz/work/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  echo "fuzzing $name"
  "$target" -max_total_time=20 -rss_limit_mb=2048 -artifact_prefix="$work/" "$work/corpus" >/dev/null 2>"$work/log" \
    || { tail -40 "$work/log"; exit 1; }
done
echo "all tests passed"
