#!/bin/sh
# Fails when code outside platform/ includes a POSIX or C stdio header,
# when the pruner reaches into the door, when code outside a backend
# includes that backend's headers (only the programs' main files and the
# tests, benchmarks and fuzz targets pick a backend; the node watch in
# watch/, a Linux program beside qzdoor's main, is on the host's side), or
# when the modules of one folder (the kit, the launcher, the pruner, the
# door, the sysop's commands) include each other in a loop.
top=${1:-.}
cd "$top" || exit 2
bad=$(grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|termios|poll|signal|spawn|pthread|stdio|cstdio|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|netdb|pty|curses|ncurses|ncursesw/[a-z_]+)\.?h?>' \
  door kit launcher prune sysop 2>/dev/null)
if [ -n "$bad" ]; then
  echo "POSIX or stdio headers outside platform/:"; echo "$bad"; exit 1
fi
bad=$(grep -rn -E '#[[:space:]]*include[[:space:]]*"(door|kit|launcher)/' prune 2>/dev/null)
if [ -n "$bad" ]; then
  echo "prune/ includes the door:"; echo "$bad"; exit 1
fi
# Every source file of the project but those allowed to pick a backend.
sources=$(find . \( -path ./.git -o -path './build*' -o -path ./tests -o -path ./bench -o -path ./fuzz \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print |
  grep -v -x -e ./door/main.cpp -e ./prune/main.cpp)
for backend in host sim; do
  # "platform/host/x.h", and "host/x.h" or "../host/x.h" from platform/.
  beside=$([ "$backend" = host ] && echo "^./watch/" || echo "^$")
  bad=$(echo "$sources" | grep -v -e "^./platform/$backend/" -e "$beside" |
    xargs -r grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]((\.\./)*platform/|(\.\./)*)$backend/" 2>/dev/null)
  if [ -n "$bad" ]; then
    echo "platform/$backend/ included outside it (only door/main.cpp, prune/main.cpp, watch/ for the host, tests/, bench/ and fuzz/ pick a backend):"
    echo "$bad"; exit 1
  fi
done
# Within each folder the includes run one way: a module that needs
# another's state or routine sits above it, never beside it in a loop.
for folder in kit launcher prune door sysop; do
  [ -d "$folder" ] || continue
  pairs=$(grep -H -E "^#include \"$folder/[a-z_0-9]+\.h\"" "$folder"/*.cpp "$folder"/*.h 2>/dev/null |
    sed -E "s|^$folder/([a-z_0-9]+)\.[a-z]+:#include \"$folder/([a-z_0-9]+)\.h\".*|\1 \2|" |
    awk '$1 != $2')
  if [ -n "$pairs" ] && ! echo "$pairs" | tsort > /dev/null 2> "${TMPDIR:-/tmp}/qz-layering.$$"; then
    echo "$folder/ includes run in a loop:"; cat "${TMPDIR:-/tmp}/qz-layering.$$"; rm -f "${TMPDIR:-/tmp}/qz-layering.$$"; exit 1
  fi
  rm -f "${TMPDIR:-/tmp}/qz-layering.$$"
done
exit 0
