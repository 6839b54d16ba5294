#!/bin/sh
# Runs every fuzz target at once, each for the given time (seconds, 600 by
# default), on a copy of its corpus, and prints each one's executions and
# coverage. A target that finds a fault leaves its input in
# build-fuzz/long/<name>/ and makes the script fail. The test command
# (scripts/test.sh) gives each target a short run only.
#   scripts/fuzz.sh [seconds] [rss limit in MB]
set -e
cd "$(dirname "$0")/.."
seconds=${1:-600}
rss=${2:-2048}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON -DQZ_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

pids=""
names=""
for target in build-fuzz/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target" | sed 's/^fuzz_//')
  work="build-fuzz/long/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  "$target" -max_total_time="$seconds" -rss_limit_mb="$rss" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 &
  pids="$pids $!"
  names="$names $name"
done
echo "fuzzing$names for $seconds s each, in parallel"

failed=0
set -- $names
for pid in $pids; do
  name=$1
  shift
  if ! wait "$pid"; then
    failed=1
    echo "== $name FAILED; its input is in build-fuzz/long/$name/"
    grep -E "ERROR|SUMMARY|crash-|leak-|timeout-|oom-" "build-fuzz/long/$name/log" | head -5
  fi
done

printf '%-16s %12s %8s %8s %8s\n' target executions exec/s coverage features
for name in $names; do
  log="build-fuzz/long/$name/log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  printf '%-16s %12s %8s %8s %8s\n' "$name" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}"
done
exit $failed
