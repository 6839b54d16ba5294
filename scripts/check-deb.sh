#!/bin/sh
# Builds the .deb from a build directory and checks that it installs, runs
# and removes cleanly. dpkg works on a scratch root (--root), so the
# machine's own package database and /usr stay untouched.
#
#   scripts/check-deb.sh [BUILD_DIR]
set -e
build=$(cd "${1:-build}" && pwd)
pack_log=$(mktemp)
(cd "$build" && cpack -G DEB) >"$pack_log" 2>&1 || { cat "$pack_log" >&2; rm -f "$pack_log"; exit 1; }
rm -f "$pack_log"
deb=$(ls -t "$build"/qzdoor_*.deb | head -n 1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
# The scratch root knows no other package: the libraries the door needs are
# the running system's, so their dependencies are not checked there.
dpkg="dpkg --root=$root --log=/dev/null --force-depends --force-not-root --force-script-chrootless"
log="$root/dpkg.log"
$dpkg -i "$deb" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

fail() { echo "check-deb: $*" >&2; exit 1; }
for f in usr/bin/qzdoor usr/bin/lstprune usr/share/man/man1/qzdoor.1.gz usr/share/man/man1/lstprune.1.gz \
         usr/share/doc/qzdoor/sysop-guide.md usr/share/doc/qzdoor/contrib/systemd/qzdoor@.service \
         usr/share/doc/qzdoor/contrib/systemd/qzdoor.socket usr/share/doc/qzdoor/contrib/inetd/qzdoor.inetd \
         usr/share/doc/qzdoor/contrib/magicka/qzdoor-magicka.sh usr/share/doc/qzdoor/demo/QZDOOR.CFG \
         usr/share/doc/qzdoor/demo/node2/DOOR.SYS; do
  [ -e "$root/$f" ] || fail "$f is not installed"
done
# Man pages as Debian installs them: gzip -9n (no name, no time stamp,
# best compression), and no uncompressed copy beside them.
for page in qzdoor.1 lstprune.1; do
  gz="$root/usr/share/man/man1/$page.gz"
  [ ! -e "$root/usr/share/man/man1/$page" ] || fail "$page is installed uncompressed"
  header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
  # ID 1f8b, deflate 08, flags 00 (no name), mtime 0, extra flags 02 (-9)
  case "$header" in
    1f8b080000000000020?) ;;
    *) fail "$page.gz is not gzip -9n: header $header" ;;
  esac
  gzip -dc "$gz" | head -n 1 | grep -q '^\.TH ' || fail "$page.gz holds no man page"
done
version=$("$root/usr/bin/qzdoor" --version) || fail "qzdoor --version failed"
[ "$version" = "qzdoor 1.00" ] || fail "qzdoor --version said: $version"
empty=$(mktemp -d)
out=$(cd "$empty" && "$root/usr/bin/lstprune" -v) || fail "lstprune failed"
quiet=$(cd "$empty" && "$root/usr/bin/lstprune") || fail "lstprune failed"
rmdir "$empty"
[ "$out" = "no qzlist*.*" ] || fail "lstprune -v said: $out"
[ -z "$quiet" ] || fail "lstprune said with nothing to do: $quiet"

$dpkg -r qzdoor >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
left=$(find "$root/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "check-deb: $(basename "$deb") installs, runs and removes cleanly"
