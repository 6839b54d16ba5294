#!/bin/sh
# Starts qzdoor for Magicka BBS, which runs a door script with the node
# number and, in socket-inheritance mode, the caller's socket descriptor:
#
#   qzdoor-magicka.sh NODE [SOCKET]
#
# Set the two directories below (or in the environment) to where Magicka
# writes its node directories (node1/door.sys, ...) and where the door keeps
# QZDOOR.CFG and QZUSERS.DAT.
MAGICKA_DIR=${MAGICKA_DIR:-/home/bbs/MagickaBBS}
QZDOOR_DIR=${QZDOOR_DIR:-/srv/bbs/doors/qzdoor}
QZDOOR=${QZDOOR:-/usr/bin/qzdoor}

node=$1
socket=$2
case $node in
  ''|*[!0-9]*) echo "qzdoor-magicka.sh: NODE must be a number" >&2; exit 6 ;;
esac
cd "$QZDOOR_DIR" || exit 6
if [ -n "$socket" ]; then
  # Socket inheritance: the caller's telnet socket, not standard I/O.
  FOSSIL="COM1=fd:$socket+telnet"
  export FOSSIL
fi
exec "$QZDOOR" "$MAGICKA_DIR/node$node/door.sys" "/N$node"
