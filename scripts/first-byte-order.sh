#!/bin/sh
# Writes door/first_byte_order.ld: the functions qzdoor runs from its start
# to the caller's first byte, for the linker to lay side by side (see
# CMakeLists.txt). Run it again after a change to that path; a name it no
# longer finds is only left where it is. It builds the door at both
# optimisation levels the door ships with (Release, and RelWithDebInfo as a
# package build makes it), in the usual layout, because callgrind names no
# function outside a program's .text. Needs valgrind and python3.
#
#   QZ_JOBS=N scripts/first-byte-order.sh     (default: every CPU)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/node"
# A caller on COM1, as a BBS hands over an inherited line (FOSSIL=COM1=fd:3):
# everything the door does before the first byte needs only the drop file.
printf 'COM1:\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nJOHN DOE\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n300\r\nGR\r\n\r\n' \
  >"$work/node/DOOR.SYS"
n=0
for type in Release RelWithDebInfo; do
  build="$work/build-$type"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=$type -DQZ_TESTS=OFF -DQZ_FIRST_BYTE_ORDER=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target qzdoor >/dev/null
  door="$build/bin/qzdoor"
  n=$((n + 1))
  python3 - "$door" "$work" "$work/run$n" <<'EOF'
import os, select, socket, subprocess, sys
door, work, out = sys.argv[1:]
line, ours = socket.socketpair()
if ours.fileno() == 3:
    ours = socket.socket(fileno=os.dup(ours.detach()))
fd = line.detach()
if fd != 3:
    os.dup2(fd, 3)
    os.close(fd)
os.set_inheritable(3, True)
# Callgrind writes what ran so far into run.1 when the first send starts.
door_run = subprocess.Popen(
    ["valgrind", "--tool=callgrind", "--demangle=no", "--dump-before=send*", "--callgrind-out-file=" + out,
     door, work + "/node"],
    cwd=work, env={"FOSSIL": "COM1=fd:3", "PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL,
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, pass_fds=(3,))
os.close(3)
if not select.select([ours], [], [], 60)[0] or not ours.recv(4096):
    sys.exit("first-byte-order: the door sent no first byte")
ours.close()
door_run.wait(60)
EOF
  [ -s "$work/run$n.1" ] || { echo "first-byte-order: callgrind wrote no profile for $door" >&2; exit 1; }
done
python3 - "$src/door/first_byte_order.ld" "$work"/run*.1 <<'EOF'
import re, sys
names = set()


def take(name):
    # C++ functions (the door's, the C++ run time's): the start-up files'
    # code and the static constructors are placed whole, below.
    if not re.match(r"^(_Z|__cxa|__gxx)[\w.$]*$", name):
        return
    # A clone (.part, .isra, .constprop) may lie in its origin's section, a
    # constructor or destructor called by its complete-object name lies in
    # its base-object twin's.
    for n in {name, re.sub(r"\.(part|isra|constprop|cold)\.?\d*$", "", name)}:
        names.add(n)
        names.add(re.sub(r"([CD])1([EI])", r"\g<1>2\g<2>", n))


for profile in sys.argv[2:]:
    # Callgrind names each object and function once, by number after that;
    # a called function's object is the caller's unless cob names another.
    objects, functions, current, called = {}, {}, "", None
    for line in open(profile, errors="replace"):
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = objects.get(m.group(2), "")
            else:
                called = objects.get(m.group(2), "")
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                functions[m.group(2)] = m.group(3).split("'")[0]
            where = current if m.group(1) == "fn" or called is None else called
            if where.endswith("/qzdoor"):
                take(functions.get(m.group(2), ""))
            if m.group(1) == "cfn":
                called = None
with open(sys.argv[1], "w") as f:
    f.write("/* Written by scripts/first-byte-order.sh: the functions qzdoor runs from its\n"
            "   start to the caller's first byte, side by side before the rest of the code. */\n")
    f.write("SECTIONS\n{\n  .text.first_byte :\n  {\n")
    # The program's entry, main and the static constructors come first.
    f.write("    *Scrt1.o(.text)\n    *crtbeginS.o(.text)\n    *(.text.startup .text.startup.*)\n")
    for name in sorted(names):
        f.write("    *(.text.%s)\n" % name)
    f.write("  }\n}\nINSERT BEFORE .text;\n")
print("first-byte-order: %d functions" % len(names))
EOF
