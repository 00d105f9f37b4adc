#!/usr/bin/env python3
"""How long trawlex-cli takes to end after SIGINT, from several states.

    bench/cancel-latency.py [--cli PATH] [--dir DIR] [--runs N] [--threads 1,4] [--only TEXT]

Builds (once, under DIR, default build/cancel-trees) the trees where a cancel
is hardest to see: a directory of 200,000 files (listing and sorting it), a tree
10,000 levels deep, a 512 MiB file with a row on every line (the reader and the
rows held ahead of the head), many files with many rows behind a 16 MiB file
(workers waiting for room), and a 3.9 GiB sparse file that is one long line
but for its first (the pieces it covers and its reader). For each, it starts a
search, sends SIGINT after a delay drawn from the search's own uninterrupted
time, and measures from the signal to the process's exit. Prints a Markdown table of the median and the
worst latency per case and thread count, and the uninterrupted time beside it.
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def build_trees(base):
    os.makedirs(base, exist_ok=True)
    wide = os.path.join(base, "wide")
    if not os.path.isdir(wide):
        os.makedirs(wide + ".tmp", exist_ok=True)
        for i in range(200_000):
            write(os.path.join(wide + ".tmp", "f%06d.txt" % ((i * 7919) % 200_000)), b"a hit\n")
        os.rename(wide + ".tmp", wide)
    deep = os.path.join(base, "deep")
    if not os.path.isdir(deep):
        # Below PATH_MAX only by relative steps: each level is entered first.
        os.makedirs(deep + ".tmp/d")
        fd = os.open(deep + ".tmp/d", os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(10_000):
            os.mkdir("d", dir_fd=fd)
            with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(b"hit\n")
            nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        os.close(fd)
        os.rename(deep + ".tmp", deep)
    every = os.path.join(base, "every")
    if not os.path.isdir(every):
        os.makedirs(every + ".tmp")
        line = b"a hit on every line of this file\n"
        write(os.path.join(every + ".tmp", "every.txt"), line * ((512 << 20) // len(line)))
        os.rename(every + ".tmp", every)
    behind = os.path.join(base, "behind")
    if not os.path.isdir(behind):
        os.makedirs(behind + ".tmp")
        write(os.path.join(behind + ".tmp", "a.big"), (b"x" * 199 + b"\n") * ((16 << 20) // 200 + 1))
        rows = (b"hit " + b"h" * 245 + b"\n") * ((512 << 10) // 250)
        for i in range(64):
            write(os.path.join(behind + ".tmp", "b%02d.txt" % i), rows)
        os.rename(behind + ".tmp", behind)
    sparse = os.path.join(base, "sparse")
    if not os.path.isdir(sparse):
        # One line with the string, then zeros with no line feed: a line over
        # every piece of the file but the first.
        os.makedirs(sparse + ".tmp")
        with open(os.path.join(sparse + ".tmp", "sparse.bin"), "wb") as f:
            f.write(b"a hit\n")
            f.truncate((4 << 30) - (100 << 20))
        os.rename(sparse + ".tmp", sparse)
    return {
        "200k files in one directory": (wide, ["-c"]),
        "10,000 levels deep": (deep, ["-r", "-c"]),
        "512 MiB, a row on every line": (every, ["-c"]),
        "64 files of rows behind a 16 MiB file": (behind, ["-c"]),
        "3.9 GiB sparse file, a line of zeros": (sparse, []),
    }


def whole(cli, args):
    start = time.monotonic()
    subprocess.run([cli] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - start


def latency(cli, args, delay):
    """Seconds from SIGINT to exit; None when the search ended before it."""
    proc = subprocess.Popen([cli] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    if proc.poll() is not None:
        return None
    # A hang is killed after 30 s and counts as infinite. The wait blocks in
    # waitpid: Popen.wait with a time-out polls, in steps of up to 50 ms.
    hung = threading.Timer(30, proc.kill)
    hung.start()
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    proc.wait()
    ended = time.monotonic()
    hung.cancel()
    return float("inf") if proc.returncode == -signal.SIGKILL else ended - sent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(REPO, "build/default/cli/trawlex-cli"))
    ap.add_argument("--dir", default=os.path.join(REPO, "build/cancel-trees"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--threads", default="1,4")
    ap.add_argument("--only", default="", help="only the cases whose name holds this")
    opt = ap.parse_args()
    cases = build_trees(opt.dir)
    rng = random.Random(1)
    print("| case | -j | whole search (s) | runs cut | median latency (ms) | worst (ms) |")
    print("|---|---|---|---|---|---|")
    for name, (path, flags) in cases.items():
        if opt.only not in name:
            continue
        for j in opt.threads.split(","):
            args = ["-j" + j] + flags + [path + "/", "hit"]
            full = statistics.median(whole(opt.cli, args) for _ in range(3))
            got = []
            for _ in range(opt.runs):
                lat = latency(opt.cli, args, rng.uniform(0.05, 0.9) * full)
                if lat is not None:
                    got.append(lat * 1000)
            med = "%.0f" % statistics.median(got) if got else "-"
            worst = "%.0f" % max(got) if got else "-"
            print("| %s | %s | %.2f | %d | %s | %s |" % (name, j, full, len(got), med, worst))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
