#!/usr/bin/env python3
"""trawlex-cli with its workers' own descriptor tables against one shared table.

    bench/shared-fds.py [--cli PATH] [--threads 8,15] [--rounds 10] TREE NEEDLE

Runs, round after round, trawlex-cli as it is, trawlex-cli with
TRAWLEX_SHARED_FDS=1 (every worker in the process's one table) and rg, at each
thread count, output to /dev/null, and prints each one's median time and its
ratio to rg's at the same count.
"""
import argparse
import os
import statistics
import subprocess
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/default/cli/trawlex-cli")
    ap.add_argument("--threads", default="8,15")
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("tree")
    ap.add_argument("needle")
    args = ap.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    shared = dict(os.environ, TRAWLEX_SHARED_FDS="1")
    cmds = []
    for j in counts:
        tx = [args.cli, "-r", "-j%d" % j, "--layout=N", args.tree + "/", args.needle]
        cmds += [("own tables", j, tx, None), ("one table", j, tx, shared),
                 ("rg", j, ["rg", "-F", "-uuu", "-a", "-n", "--no-messages", "-j%d" % j,
                            args.needle, args.tree], None)]
    times = {(name, j): [] for name, j, _, _ in cmds}
    for _ in range(args.rounds):
        for name, j, argv, env in cmds:
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            times[(name, j)].append(time.perf_counter() - start)
    print("| -j | own tables | one table | rg |")
    print("|---:|---:|---:|---:|")
    for j in counts:
        rg = statistics.median(times[("rg", j)])
        cells = []
        for name in ("own tables", "one table"):
            t = statistics.median(times[(name, j)])
            cells.append("%.3f s %.2fx" % (t, t / rg))
        print("| %d | %s | %s | %.3f s |" % (j, cells[0], cells[1], rg))


if __name__ == "__main__":
    main()
