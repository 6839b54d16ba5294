#!/bin/sh
# Installs what the build and the tests need on Debian, when run as root;
# otherwise names the missing packages.
set -e
need="g++ cmake ninja-build libgtest-dev libgmock-dev clang libclang-rt-14-dev libncurses-dev libbenchmark-dev lrzsz tmux faketime dpkg-dev file $*"
missing=""
for p in $need; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
else
  echo "qzdoor needs these Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
