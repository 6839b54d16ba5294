#!/bin/sh
# The forced header of the programs' modules: each forbidden call, plain
# and std::-qualified, fails to compile with a message that names what to
# call instead; the standard headers, members that share a name and the
# platform's own calls still compile under it.
# Usage: forbidden_calls_test.sh CXX HEADER SOURCE_DIR
cxx=$1 header=$2 src=$3
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
failed=0
compile() {
  "$cxx" -std=c++20 -fsyntax-only -I"$src" -include "$header" "$work/use.cpp" > "$work/out" 2>&1
}
while read -r call instead use; do
  [ -z "$call" ] && continue
  for qualifier in "" "std::"; do
    printf '#include <cstdio>\n#include <cstdlib>\n#include <ctime>\nint f() {\n  %s%s;\n  return 0;\n}\n' \
      "$qualifier" "$use" > "$work/use.cpp"
    if compile; then
      echo "$qualifier$use compiled"; failed=1
    elif ! grep -q "${call}_is_forbidden_use_$instead" "$work/out"; then
      echo "$qualifier$use failed without naming $instead:"; cat "$work/out"; failed=1
    fi
  done
done <<'CASES'
getenv platform_M_process_GetEnv    getenv("HOME")
exit   platform_Halt                exit(1)
system launcher_SwapExec            system("ls")
time   platform_M_clock_Time        time(nullptr)
fopen  platform_TextFile            fopen("QZDOOR.CFG", "r")
printf kit_Display                  printf("%d", 1)
CASES
# What must keep compiling: every standard header the modules might use,
# members named like the calls, and the machine's own services.
{
  for h in algorithm array atomic bit cctype charconv chrono cmath cstdint cstdio cstdlib cstring ctime \
           deque exception filesystem fstream functional iomanip iostream limits locale map memory mutex \
           optional random regex set span sstream stdexcept string string_view system_error thread tuple \
           unordered_map variant vector; do
    echo "#include <$h>"
  done
  cat <<'CODE'
#include "platform/machine.h"
#include "platform/runtime.h"
struct Stamp {
  int time = 0;
  int exit = 0;
};
int f() {
  Stamp s;
  s.time = s.exit;
  std::ostringstream out;
  std::tm when{};
  out << std::put_time(&when, "%H:%M") << std::chrono::system_clock::now().time_since_epoch().count();
  return s.time + static_cast<int>(out.str().size()) + static_cast<int>(platform::M().clock().Time().hour);
}
CODE
} > "$work/use.cpp"
if ! compile; then
  echo "the standard headers or the platform's calls no longer compile:"; cat "$work/out"; failed=1
fi
exit $failed
