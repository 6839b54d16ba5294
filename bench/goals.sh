#!/bin/sh
# Every speed goal side by side in one run: each program measures ours next
# to its floor in the same minutes and prints the ratio; this prints those
# lines together, headed by when, what and how loaded the machine was.
#   bench/goals.sh [build-dir] [cpus]
#     build-dir  default build-bench, a Release build made with -DQZ_BENCH=ON
#     cpus       a taskset list (say 0,1) to keep the run off CPUs that
#                other work is using; default: every CPU
set -e
build="${1:-build-bench}"
bin="$build/bin"
pin=""
[ -n "$2" ] && pin="taskset -c $2"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "goals run: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)," \
  "$(nproc) CPUs${2:+, pinned to CPUs $2}, load $(cut -d' ' -f1-3 /proc/loadavg)"
$pin "$bin/bench_line" --benchmark_filter='DisplayLn|PlainWrite' >"$out/line" 2>&1
$pin "$bin/bench_show_file" >"$out/show" 2>&1
$pin python3 "$(dirname "$0")/show_file_pty.py" "$bin/qzdoor" 5 >"$out/pty" 2>&1
$pin "$bin/bench_door_reaction" >"$out/reaction" 2>&1
# These two end with 2 when a goal is missed: their lines say which.
$pin "$bin/bench_door_data" >"$out/data" 2>&1 || [ $? = 2 ]
$pin "$bin/bench_relay" 9 >"$out/relay" 2>&1 || [ $? = 2 ]
cat "$out/line" "$out/show" "$out/reaction" | sed 's/\x1b\[[0-9;]*m//g' |
  grep -E '^(DisplayLn|ShowFile|start to|key to)'
grep -E '^door CPU' "$out/pty"
sed -n '/^medians of interleaved pairs/,$p' "$out/data"
cat "$out/relay"
echo "goals run ended: $(date -u '+%H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
