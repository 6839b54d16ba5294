#!/bin/sh
# Builds qzdoor and runs a visit of the bundled demo node in a scratch copy,
# so the repository stays clean.
#
#   scripts/demo.sh           a local visit: welcome, scan, offer, local copy
#   scripts/demo.sh remote    waits for one telnet caller on 127.0.0.1:2323
#                             as node 2 (PORT=nnnn to choose another port)
#
# QZDOOR=path runs that binary instead of building one; QZDOOR_SCRATCH=dir
# puts the scratch copy there instead of scratch/demo.
set -e
cd "$(dirname "$0")/.."
top=$(pwd)
if [ -n "${QZDOOR:-}" ]; then
  door=$QZDOOR
else
  scripts/deps.sh
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target qzdoor lstprune
  door="$top/build/bin/qzdoor"
fi

run=${QZDOOR_SCRATCH:-$top/scratch/demo}
rm -rf "$run"
mkdir -p "$run"
cp -r demo/. "$run/"
cd "$run"

if [ "${1:-}" = remote ]; then
  port=${PORT:-2323}
  hint="Call it from another terminal with a telnet client that can receive
ZMODEM, for example ztelnet from Debian's zssh package (apt-get install zssh):

    ztelnet 127.0.0.1 $port

Pick Z (ZMODEM) for the listings; ztelnet receives them with rz (if it does
not start rz by itself, press Ctrl-@ and enter rz at its prompt). A plain
telnet shows the door but cannot receive files."
  echo "qzdoor waits for one telnet caller on 127.0.0.1:$port, as node 2."
  echo "$hint"
  # The sysop's screen then says "Waiting for a telnet caller on ..." until
  # the caller comes.
  [ -t 1 ] && sleep 3
  set +e
  FOSSIL="COM1=listen:127.0.0.1:$port+telnet" "$door" "$run/node2" /N2
  code=$?
  set -e
elif [ -t 0 ] && [ -t 1 ]; then
  set +e
  "$door" "$run/node1"
  code=$?
  set -e
else
  # No terminal to type on: the visit runs in a tmux window, the caller's
  # answers are typed for it, and the final screen is printed.
  session="qzdemo$$"
  tmux() { command tmux -L "$session" "$@"; }
  tmux new-session -d -s "$session" -x 80 -y 25 "cd '$run' && '$door' '$run/node1'; echo \$? > '$run/.exit'; sleep 2"
  # The caller's keys: Enter for the welcome file's pause, Y for the offer.
  wait_for() {
    i=0
    until tmux capture-pane -p -t "$session" 2>/dev/null | grep -q "$1"; do
      i=$((i + 1)); [ $i -gt 100 ] && return 1; sleep 0.1
    done
  }
  wait_for "RETURN" && tmux send-keys -t "$session" Enter
  wait_for "Download them?" && tmux send-keys -t "$session" Y
  i=0
  until [ -f "$run/.exit" ]; do i=$((i + 1)); [ $i -gt 300 ] && break; sleep 0.1; done
  tmux capture-pane -p -t "$session" 2>/dev/null || true
  tmux kill-session -t "$session" 2>/dev/null || true
  code=$(cat "$run/.exit" 2>/dev/null || echo "?")
fi
echo "qzdoor ended with exit code $code (error logs, if any: $(dirname "$door")/ERROR*.ERR and .LOG)"
if [ "${1:-}" != remote ]; then
  echo "copied into $run/downloads:"
  ls "$run/downloads"
fi
