#!/bin/sh
# Fails when code outside platform/ includes a POSIX or C stdio header, or
# when the pruner reaches into the door.
top=${1:-.}
cd "$top" || exit 2
bad=$(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|termios|poll|signal|spawn|pthread|stdio|cstdio|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|netdb|pty|curses|ncurses|ncursesw/[a-z_]+)\.?h?>' \
  door kit launcher prune 2>/dev/null)
if [ -n "$bad" ]; then
  echo "POSIX or stdio headers outside platform/:"; echo "$bad"; exit 1
fi
bad=$(grep -n -E '#[[:space:]]*include[[:space:]]*"(door|kit|launcher)/' prune 2>/dev/null)
if [ -n "$bad" ]; then
  echo "prune/ includes the door:"; echo "$bad"; exit 1
fi
exit 0
