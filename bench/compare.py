#!/usr/bin/env python3
"""Times two or more trawlex-cli builds against each other on the real trees,
for a change that must not make the search slower: every case (tree, needle,
thread count, idle or busy) runs each build once a round, the builds' order
rotating from round to round, so a shared machine's noise falls on all alike.
Prints a Markdown table: each build's median time, and against the first
build both the ratio of the medians and the median of each round's ratio
(the two runs of a round met the same load), then each build's median CPU
time. Before timing it checks that every build prints the same bytes on every
thread count as the first build on one thread, and exits 1 when one does not.

  bench/compare.py BASE NEW [MORE...] [--rounds N] [--only TEXT] [--big FILE] [--context]

The trees are those of bench/realtrees.sh (build/bench-real/usr and
build/bench-real/linux); --big adds a directory holding one big file (cut
into pieces on several threads); --context adds the rare needle with -C2 on the
Linux tree, as bench/run.sh --real times it. --only keeps the cases whose name holds
TEXT ("linux rare", "j8", "busy"). Busy rows run with one CPU hog per CPU.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
NEEDLES = (("rare", "perturbation"), ("common", "return"))


def argv(cli, j, tree, needle, opts=()):
    return [cli, "-r", "-j%d" % j, "--layout=N", *opts, tree + "/", needle]


def digest(cmd):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return hashlib.sha256(out).hexdigest()


def timed(cmd):
    """Wall time of `cmd | wc -l`, and the CPU time (user + system) of cmd."""
    t = time.perf_counter()
    p1 = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p2 = subprocess.Popen(["wc", "-l"], stdin=p1.stdout, stdout=subprocess.DEVNULL)
    p1.stdout.close()
    _, _, ru = os.wait4(p1.pid, 0)
    p1.returncode = 0
    p2.wait()
    return time.perf_counter() - t, ru.ru_utime + ru.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--only", default="")
    ap.add_argument("--big", default="")
    ap.add_argument("--context", action="store_true",
                    help="also the rare needle with -C2 on the Linux tree")
    args = ap.parse_args()
    if len(args.builds) < 2:
        ap.error("two builds or more")
    cpus = os.cpu_count()
    counts = [n for n in (1, 2, 4, 8) if n < cpus] + [cpus]
    trees = [("usr", os.path.join(repo, "build/bench-real/usr")),
             ("linux", os.path.join(repo, "build/bench-real/linux"))]
    if args.big:
        trees.append(("big file", args.big))
    cases = []
    for tname, tree in trees:
        for nname, needle in NEEDLES:
            for j in counts + ["busy"]:
                busy = j == "busy"
                n = cpus if busy else j
                name = "%s %s %s" % (tname, nname, "busy -j%d" % n if busy else "j%d" % n)
                if args.only in name:
                    cases.append((name, tree, needle, n, busy, ()))
    if args.context:
        for j in counts + ["busy"]:
            busy = j == "busy"
            n = cpus if busy else j
            name = "linux rare -C2 %s" % ("busy -j%d" % n if busy else "j%d" % n)
            if args.only in name:
                cases.append((name, trees[1][1], NEEDLES[0][1], n, busy, ("-C2",)))

    bad = 0
    for name, tree, needle, j, busy, opts in cases:
        if busy:
            continue
        want = digest(argv(args.builds[0], 1, tree, needle, opts))
        for b in args.builds:
            if digest(argv(b, j, tree, needle, opts)) != want:
                print("differs from the first build on one thread: %s, %s" % (b, name))
                bad += 1

    wall = {c: [[] for _ in args.builds] for c in cases}
    cpu = {c: [[] for _ in args.builds] for c in cases}

    def rounds(sel):
        n = len(args.builds)
        for r in range(args.rounds):
            for c in sel:
                for k in [(r + i) % n for i in range(n)]:
                    w, u = timed(argv(args.builds[k], c[3], c[1], c[2], c[5]))
                    wall[c][k].append(w)
                    cpu[c][k].append(u)

    rounds([c for c in cases if not c[4]])
    busy = [c for c in cases if c[4]]
    if busy:
        hogs = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(cpus)]
        try:
            rounds(busy)
        finally:
            for h in hogs:
                h.kill()
            for h in hogs:
                h.wait()

    names = ["build %d" % (k + 1) for k in range(len(args.builds))]
    for k, b in enumerate(args.builds):
        print("%s: %s" % (names[k], b))
    print()
    print("| Case | " + " | ".join(names) + " | " +
          " | ".join("%s / %s" % (n, names[0]) for n in names[1:]) + " | CPU time |")
    print("|---|" + "---:|" * (2 * len(names)))
    worst_med = worst_paired = 0.0
    for c in cases:
        med = [statistics.median(t) for t in wall[c]]
        ratios = []
        for k in range(1, len(med)):
            paired = statistics.median(y / x for x, y in zip(wall[c][0], wall[c][k]))
            worst_med = max(worst_med, med[k] / med[0])
            worst_paired = max(worst_paired, paired)
            ratios.append("%.3f (paired %.3f)" % (med[k] / med[0], paired))
        cpus_ms = " / ".join("%.0f ms" % (statistics.median(u) * 1e3) for u in cpu[c])
        print("| %s | %s | %s | %s |" % (c[0], " | ".join("%.1f ms" % (m * 1e3) for m in med),
                                         " | ".join(ratios), cpus_ms))
    print()
    print("%d rounds; load average at the end %s; the worst ratio of medians %.3f, of "
          "paired runs %.3f" % (args.rounds, " ".join(open("/proc/loadavg").read().split()[:3]),
                                worst_med, worst_paired))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
