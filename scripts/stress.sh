#!/bin/sh
# Starts N real doors at once in one door directory (100 by default): half
# first-time callers, some over telnet, most fetching their listings with
# lrzsz's ZMODEM, and checks QZUSERS.DAT and that every caller got exactly
# its own listings. Run on purpose; the test command does not.
# "shared" runs every door in the one door directory instead of a working
# directory a node.
#   scripts/stress.sh [doors] [nodes|shared]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BENCH=ON -DQZ_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target stress_doors qzdoor >/dev/null
build-bench/bin/stress_doors "${1:-100}" "${2:-nodes}"
