#!/bin/sh
# Builds everything three times (plain; with AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz targets), then runs at once every
# test in the plain and the sanitizer build and a short run of every fuzz
# target (scripts/fuzz.sh). The two suites share no files: each test works
# in a scratch directory of its own, and a door publishes its node beside
# its own program (the node's socket under XDG_RUNTIME_DIR would be one
# path for both suites, so that is not set for them).
#   QZ_JOBS=N scripts/test.sh    (default: every CPU)
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${QZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_WERROR=ON >/dev/null
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_WERROR=ON >/dev/null
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DQZ_WERROR=ON >/dev/null
for dir in build build-asan build-fuzz; do
  cmake --build "$dir" -j "$jobs"
done

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
unset XDG_RUNTIME_DIR
(cd build && ctest --output-on-failure -j "$jobs") >"$logs/plain" 2>&1 &
plain=$!
# verify_asan_link_order=0: the tests that run the door on libfaketime's
# clock preload that library ahead of the sanitizer's run time.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs") \
  >"$logs/asan" 2>&1 &
asan=$!
scripts/fuzz.sh 20 2048 >"$logs/fuzz" 2>&1 &
fuzz=$!

failed=0
for run in plain asan fuzz; do
  eval pid=\$$run
  if wait "$pid"; then
    echo "== $run: passed"
    case $run in
      fuzz) cat "$logs/fuzz" ;;
      *) grep -E '^[0-9]+% tests passed|^Total Test time' "$logs/$run" ;;
    esac
  else
    failed=1
    echo "== $run: FAILED"
    case $run in
      fuzz) cat "$logs/fuzz" ;;
      *) sed -n '/The following tests FAILED/,$p' "$logs/$run"; grep -B2 -A40 -E '\*\*\*Failed|\*\*\*Timeout|\(Failed\)' "$logs/$run" | tail -200 ;;
    esac
  fi
done
[ "$failed" = 0 ] || exit 1

# The Debian package: install, run and remove it in a scratch root.
scripts/check-deb.sh build
echo "all tests passed"
