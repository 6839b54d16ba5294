#!/usr/bin/env python3
# The door's CPU against cat's for a display file on a pty: a first-time
# caller on a pty (FOSSIL unset: standard I/O, as a Linux BBS starts a
# native door) is shown a 4 MiB ANSI welcome file; cat writes the same file
# to a pty of its own. The door's figure is its whole visit (start, the
# file, the two questions answered N at once, the end).
#
# Both are read the same way, into one buffer made once, 64 KiB a read,
# and only the last few bytes of a read are looked at for the questions,
# so the reader never sets the pace (a reader in C, tried beside it, gave
# the same figures within the machine's noise).
# With --behind the reader takes at most 4 KiB a read and rests 0.1 ms
# after each, a line slower than the door, as a caller's usually is.
#
# Several doors (an old build and a new one) run in turns with cat, the
# order turning by one each round; each door's median ratio is printed.
#   bench/show_file_pty.py [--behind] build-bench/bin/qzdoor [rounds] [other qzdoor...]
import os, pty, shutil, subprocess, sys, tempfile, time, tty

args = sys.argv[1:]
behind = "--behind" in args
args = [a for a in args if a != "--behind"]
doors = [os.path.abspath(args[0])]
rounds = int(args[1]) if len(args) > 1 else 5
doors += [os.path.abspath(a) for a in args[2:]]
work = tempfile.mkdtemp(prefix="qzpty.")
os.makedirs(f"{work}/node")
os.makedirs(f"{work}/lists")
open(f"{work}/lists/qzlist15.txt", "w").write("a")
open(f"{work}/qzdoor.cfg", "w").write(f"{work}/lists\nqzlist*.*\n")
words = ["files", "new", "since", "your", "last", "call", "listing", "area", "upload", "bytes", "archive", "door",
         "node", "mail", "games"]
lines, size, n = [], 0, 0
while size < 4 << 20:
    t = " ".join(words[(w * 7) % 15] for w in range(n, n + 12))[:60]
    line = "\x1b[1;3%dm%s\x1b[0;3%dm%s\x1b[0m\r\n" % (1 + n % 7, t[:30], 1 + (n + 3) % 7, t[30:])
    lines.append(line)
    size += len(line)
    n += 1
open(f"{work}/QZNEWUSE.ANS", "w", newline="").write("".join(lines))
gap = [""] * 21
gap[0], gap[9], gap[18], gap[19] = "COM1:", "JOHN DOE", "30", "GR"
open(f"{work}/node/DOOR.SYS", "w", newline="").write("\r\n".join(gap) + "\r\n")

buf = bytearray(4096 if behind else 1 << 16)
view = memoryview(buf)


def run(cmd, questions):
    master, slave = pty.openpty()
    tty.setraw(slave)
    p = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, cwd=work,
                         env={"PATH": "/usr/bin:/bin"})
    os.close(slave)
    tail, asked = b"", 0
    start = time.monotonic()
    while True:
        try:
            got = os.readv(master, [buf])
        except OSError:
            break
        if not got:
            break
        if asked < len(questions):
            tail = (tail + bytes(view[max(0, got - 200):got]))[-200:]
            if questions[asked] in tail:
                os.write(master, b"N")
                asked, tail = asked + 1, b""
        if behind:
            time.sleep(0.0001)
    _, status, use = os.wait4(p.pid, 0)
    os.close(master)
    return time.monotonic() - start, use.ru_utime + use.ru_stime, status >> 8


ratios = {d: [] for d in doors}
for r in range(rounds):
    cpu, text = {}, {}
    order = [None] + doors
    shift = r % len(order)
    for door in order[shift:] + order[:shift]:
        if door is None:
            wall, cpu[None], _ = run(["cat", "QZNEWUSE.ANS"], [])
            text[None] = f"cat wall {wall * 1000:6.1f} ms cpu {cpu[None] * 1000:6.1f} ms"
            continue
        if os.path.exists(f"{work}/QZUSERS.DAT"):
            os.remove(f"{work}/QZUSERS.DAT")
        wall, cpu[door], code = run([door, "node"], [b"now?", b"them?"])
        name = f"door {doors.index(door) + 1}" if len(doors) > 1 else "door"
        text[door] = f"{name} wall {wall * 1000:6.1f} ms cpu {cpu[door] * 1000:6.1f} ms exit {code}"
    for door in doors:
        ratios[door].append(cpu[door] / max(cpu[None], 1e-6))
    print("   ".join(text[d] for d in doors + [None]))
for i, door in enumerate(doors):
    r = sorted(ratios[door])
    name = f"door {i + 1} ({door})" if len(doors) > 1 else "door"
    print(f"{name} CPU / cat CPU, 4 MiB to a pty{', reader behind' if behind else ''}: "
          f"median {r[len(r) // 2]:.1f} (goal at most 3)")
shutil.rmtree(work)
