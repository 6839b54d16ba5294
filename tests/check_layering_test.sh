#!/bin/sh
# The layering check against small trees, each with one include in one
# place: it must refuse the ones that cross a layer and let the others be.
check=$(dirname "$0")/check_layering.sh
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
failed=0
# expected  file  include
while read -r expect file include; do
  [ -z "$expect" ] && continue
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/door" "$tree/kit" "$tree/launcher" "$tree/prune" "$tree/sysop" "$(dirname "$tree/$file")"
  printf '#include %s\n' "$include" > "$tree/$file"
  if sh "$check" "$tree" > "$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "$file with $include: expected $expect, got $got"; cat "$work/out"; failed=1
  fi
done <<'CASES'
fail kit/output.cpp <unistd.h>
fail door/door_main.cpp <cstdio>
fail sysop/users.cpp <sys/stat.h>
fail prune/pruner.cpp "kit/text.h"
fail kit/fossil.cpp "platform/host/host_fossil.h"
fail door/transfer.cpp "platform/sim/sim_machine.h"
fail launcher/swap_exec.h "platform/host/host_exec.h"
fail prune/pruner.cpp "platform/sim/sim_files.h"
fail platform/machine.cpp "host/host_machine.h"
fail platform/machine.cpp "platform/sim/sim_machine.h"
fail platform/sim/sim_exec.cpp "platform/host/host_exec.h"
fail platform/host/host_files.cpp "../sim/sim_files.h"
fail watch/node_publisher.cpp "platform/sim/sim_machine.h"
fail sysop/users.cpp "platform/host/host_machine.h"
pass door/main.cpp "platform/host/host_machine.h"
pass prune/main.cpp "platform/host/host_machine.h"
pass platform/host/host_machine.cpp "platform/host/host_files.h"
pass platform/sim/sim_machine.cpp "platform/sim/sim_files.h"
pass tests/support/backend.h "platform/sim/sim_machine.h"
pass bench/socket_line.h "platform/host/host_machine.h"
pass fuzz/fuzz_telnet.cpp "platform/host/telnet_codec.h"
pass watch/watch_client.cpp "platform/host/console/curses_screen.h"
pass kit/output.cpp "platform/machine.h"
pass platform/host/host_files.cpp <unistd.h>
CASES
# Two modules of one folder that include each other, and two that do not,
# in every folder the check keeps in one direction.
# folder  upper  lower
while read -r folder upper lower; do
  [ -z "$folder" ] && continue
  for expect in fail pass; do
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/door" "$tree/kit" "$tree/launcher" "$tree/prune" "$tree/sysop"
    printf '#include "%s/%s.h"\n#include "%s/texts.h"\n' "$folder" "$lower" "$folder" > "$tree/$folder/$upper.cpp"
    printf '#include "%s/texts.h"\n' "$folder" > "$tree/$folder/$lower.cpp"
    [ "$expect" = fail ] && printf '#include "%s/%s.h"\n' "$folder" "$upper" >> "$tree/$folder/$lower.cpp"
    if sh "$check" "$tree" > "$work/out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$expect" ]; then
      echo "$folder/$lower and $folder/$upper in a loop ($expect expected): got $got"; cat "$work/out"; failed=1
    fi
  done
done <<'LOOPS'
kit output input
launcher swap_exec command_resolution
prune pruner dir_search
door exit_trap visit_summary
sysop sysop_commands users
LOOPS
exit $failed
