#!/bin/sh
# Starts qzdoor for Magicka BBS. Magicka runs a door script with the node
# number and the caller's socket descriptor in either of its modes (over
# SSH the second argument is 1, its standard output):
#
#   qzdoor-magicka.sh NODE SOCKET
#
# Which mode the doors.ini entry uses, the arguments do not tell: set
# MAGICKA_IO below (or in the environment) to match it.
#   stdio   (the default; STDIO = true in doors.ini) Magicka runs the door
#           on a pty and relays the caller itself, doubling FFh for the
#           telnet caller: the door's line is its standard I/O. The socket
#           is open in the door as well, but Magicka reads it: the door
#           must not.
#   socket  (STDIO = false) Magicka leaves the caller's telnet socket to
#           the door and waits: the door speaks telnet on it.
#
# Set the directories below to where Magicka writes its node directories
# (node1/door.sys, ...) and where the door keeps QZDOOR.CFG and QZUSERS.DAT.
MAGICKA_DIR=${MAGICKA_DIR:-/home/bbs/MagickaBBS}
QZDOOR_DIR=${QZDOOR_DIR:-/srv/bbs/doors/qzdoor}
QZDOOR=${QZDOOR:-/usr/bin/qzdoor}
MAGICKA_IO=${MAGICKA_IO:-stdio}

node=$1
socket=$2
case $node in
  ''|*[!0-9]*) echo "qzdoor-magicka.sh: NODE must be a number" >&2; exit 6 ;;
esac
cd "$QZDOOR_DIR" || exit 6
case $MAGICKA_IO in
  stdio)
    # The caller is standard I/O; a FOSSIL from Magicka's environment
    # must not send the door elsewhere.
    unset FOSSIL
    ;;
  socket)
    case $socket in
      ''|*[!0-9]*) echo "qzdoor-magicka.sh: SOCKET must be a descriptor number" >&2; exit 6 ;;
    esac
    FOSSIL="COM1=fd:$socket+telnet"
    export FOSSIL
    ;;
  *) echo "qzdoor-magicka.sh: MAGICKA_IO must be stdio or socket" >&2; exit 6 ;;
esac
exec "$QZDOOR" "$MAGICKA_DIR/node$node/door.sys" "/N$node"
