#!/bin/sh
# The speed goals side by side in one run: each program measures ours next
# to its floor and prints the ratio; this prints those lines together.
#   bench/goals.sh [build-dir]     (default build-bench, a Release build
#                                   made with -DQZ_BENCH=ON)
set -e
bin="${1:-build-bench}/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$bin/bench_line" --benchmark_filter='DisplayLn|PlainWrite' >"$out/line" 2>&1
"$bin/bench_show_file" >"$out/show" 2>&1
"$bin/bench_door_reaction" >"$out/reaction" 2>&1
# These two end with 2 when a goal is missed: their lines say which.
"$bin/bench_door_data" >"$out/data" 2>&1 || [ $? = 2 ]
"$bin/bench_relay" >"$out/relay" 2>&1 || [ $? = 2 ]
cat "$out/line" "$out/show" "$out/reaction" | sed 's/\x1b\[[0-9;]*m//g' |
  grep -E '^(DisplayLn|ShowFile|start to|key to)'
sed -n '/^medians of interleaved pairs/,$p' "$out/data"
cat "$out/relay"
