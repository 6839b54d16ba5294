#!/bin/sh
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test in both, then gives each
# fuzz target a short run.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
for target in build-fuzz/bin/fuzz_*; do
  [ -x "$target" ] || continue
  corpus="fuzz/corpus/$(basename "$target" | sed 's/^fuzz_//')"
  mkdir -p build-fuzz/work
  echo "fuzzing $(basename "$target")"
  if [ -d "$corpus" ]; then
    "$target" -max_total_time=20 -rss_limit_mb=1024 -artifact_prefix=build-fuzz/work/ "$corpus" >/dev/null 2>build-fuzz/work/last.log || { tail -40 build-fuzz/work/last.log; exit 1; }
  else
    "$target" -max_total_time=20 -rss_limit_mb=1024 -artifact_prefix=build-fuzz/work/ >/dev/null 2>build-fuzz/work/last.log || { tail -40 build-fuzz/work/last.log; exit 1; }
  fi
done
echo "all tests passed"
