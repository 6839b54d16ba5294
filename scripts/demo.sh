#!/bin/sh
# Builds qzdoor and runs a local visit of the bundled demo node in a
# scratch copy, so the repository stays clean.
set -e
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target qzdoor lstprune

run="$top/scratch/demo"
rm -rf "$run"
mkdir -p "$run"
cp -r demo/. "$run/"
cd "$run"
set +e
"$top/build/bin/qzdoor" "$run/node1" "$@"
code=$?
set -e
echo "qzdoor ended with exit code $code (error logs, if any: $top/build/bin/ERROR*.ERR and .LOG)"
