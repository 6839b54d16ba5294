#!/usr/bin/env python3
# The door's CPU against cat's for a display file on a pty: a first-time
# caller on a pty (FOSSIL unset: standard I/O, as a Linux BBS starts a
# native door) is shown a 4 MiB ANSI welcome file; cat writes the same file
# to a pty of its own. The master end is read 64 KiB at a time, so the
# reader never sets the pace. The door's figure is its whole visit (start,
# the file, the two questions answered N at once, the end).
#   bench/show_file_pty.py build-bench/bin/qzdoor [rounds]
import os, pty, shutil, subprocess, sys, tempfile, time, tty

door = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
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
            got = os.read(master, 1 << 16)
        except OSError:
            break
        if not got:
            break
        if asked < len(questions):
            tail = (tail + got)[-200:]
            if questions[asked] in tail:
                os.write(master, b"N")
                asked, tail = asked + 1, b""
    _, status, use = os.wait4(p.pid, 0)
    os.close(master)
    return time.monotonic() - start, use.ru_utime + use.ru_stime, status >> 8


ratios = []
for _ in range(rounds):
    if os.path.exists(f"{work}/QZUSERS.DAT"):
        os.remove(f"{work}/QZUSERS.DAT")
    d_wall, d_cpu, code = run([door, "node"], [b"now?", b"them?"])
    c_wall, c_cpu, _ = run(["cat", "QZNEWUSE.ANS"], [])
    ratios.append(d_cpu / max(c_cpu, 1e-6))
    print(f"door wall {d_wall * 1000:6.1f} ms cpu {d_cpu * 1000:6.1f} ms exit {code}   "
          f"cat wall {c_wall * 1000:6.1f} ms cpu {c_cpu * 1000:6.1f} ms")
ratios.sort()
print(f"door CPU / cat CPU, 4 MiB to a pty: median {ratios[len(ratios) // 2]:.1f} (goal at most 3)")
shutil.rmtree(work)
