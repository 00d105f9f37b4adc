#!/usr/bin/env python3
"""The real trees' table: trawlex-cli and ripgrep side by side at 1, 2, 4, 8
and all threads, on trees users search (a copy of this machine's /usr/include
and /usr/share, a kernel source tree), with a rare and a common needle, and
once more on all threads while every CPU is busy with a hog of its own.

Called by bench/run.sh, which makes the trees (bench/realtrees.sh). Each
command first runs once on its own under /usr/bin/time: its peak RSS, its
context switches (voluntary and involuntary) and its output lines; the run
stops with status 1 when trawlex-cli's output differs between thread counts
(rows must be byte for byte those of -j1). Then hyperfine times every command
piped into `wc -l`, in rounds that go over every case and rotate the order of
the commands, so the noise of a shared machine falls on all alike. The busy
rows run with one CPU hog per CPU, started before and stopped after them by
this script; nothing else is timed meanwhile.

ripgrep and trawlex-cli do not read quite the same files (trawlex-cli reads
the files a link names and never enters a directory whose name starts with a
dot; rg -uuu does the opposite), so the line counts are shown, not compared.
"""

import argparse
import datetime
import hashlib
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

from benchtext import describe_build

NEEDLES = (("rare", "perturbation"), ("common", "return"))
# Cases with options beside the needle, on the trees whose name starts so:
# context lines, which the scan finds with its block search too, and reads in
# pieces in a big file (the tree with big files has only these cases).
OPTION_CASES = (("Linux", "rare, -C2", "perturbation", ["-C2"]),)


class Command:
    def __init__(self, label, argv, tool, threads, busy=False):
        self.label, self.argv, self.tool, self.threads, self.busy = label, argv, tool, threads, busy
        self.shell = " ".join(shlex.quote(a) for a in argv)
        self.lines = self.rss_kb = self.switches = self.digest = None
        self.times = []


def thread_counts(all_cpus):
    return [n for n in (1, 2, 4, 8) if n < all_cpus] + [all_cpus]


def make_commands(cli, all_cpus, tree, needle, extra=()):
    cmds = []
    for j in thread_counts(all_cpus):
        cmds.append(Command("tx -j%d" % j, [cli, "-r", "-j%d" % j, "--layout=N"] + list(extra) +
                            [tree + "/", needle], "tx", j))
        cmds.append(Command("rg -j%d" % j, ["rg", "-F", "-uuu", "-a", "-n", "--no-messages",
                                             "-j%d" % j] + list(extra) + [needle, tree], "rg", j))
    busy = [Command("busy " + c.label, c.argv, c.tool, c.threads, True)
            for c in cmds if c.threads == all_cpus]
    return cmds, busy


def check_run(cmd, scratch):
    out = os.path.join(scratch, "time")
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M %w %c", "-o", out] + cmd.argv,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    h, lines = hashlib.sha256(), 0
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        h.update(chunk)
        lines += chunk.count(b"\n")
    p.wait()
    with open(out) as f:
        rss, vol, invol = f.read().split()[-3:]
    cmd.rss_kb, cmd.switches = int(rss), int(vol) + int(invol)
    cmd.lines, cmd.digest = lines, h.hexdigest()


class Hogs:
    """One busy loop per CPU, for the busy rows; stopped by their own ids."""

    def __init__(self, n):
        self.procs = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def time_commands(cmds, args, out):
    hf = ["hyperfine", "--style", "none", "--warmup", str(args.warmup), "--runs", str(args.runs),
          "--export-json", out]
    for c in cmds:
        hf += ["-n", c.label, c.shell + " | wc -l"]
    subprocess.run(hf, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        for r in json.load(f)["results"]:
            next(c for c in cmds if c.label == r["command"]).times += r["times"]


def tree_size(path):
    files = dirs = size = 0
    stack = [path]
    while stack:
        with os.scandir(stack.pop()) as it:
            for e in it:
                if e.is_dir(follow_symlinks=False):
                    dirs += 1
                    stack.append(e.path)
                elif e.is_file(follow_symlinks=False):
                    files += 1
                    size += e.stat(follow_symlinks=False).st_size
    return files, dirs, size


def med(c):
    return statistics.median(c.times)


def fmt_time(s):
    return "%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1e3)


def goals(name, cmds, busy, all_cpus):
    """(goal, measured, met) for one case."""
    rows = []
    tx = {c.threads: c for c in cmds if c.tool == "tx"}
    rg = {c.threads: c for c in cmds if c.tool == "rg"}
    worst = max(med(tx[j]) / med(rg[j]) for j in tx)
    rows.append(("%s: at most 1.0x rg at every thread count" % name, "%.2fx" % worst,
                 worst <= 1.0))
    counts = sorted(tx)
    slowest = max(med(tx[b]) / med(tx[a]) for a, b in zip(counts, counts[1:]))
    rows.append(("%s: more threads never slower (at most 1.05x the time on fewer)" % name,
                 "%.2fx" % slowest, slowest <= 1.05))
    btx = next(c for c in busy if c.tool == "tx")
    brg = next(c for c in busy if c.tool == "rg")
    r = med(btx) / med(brg)
    rows.append(("%s: busy machine at most 1.2x rg" % name, "%.2fx" % r, r <= 1.2))
    rss = max(tx[j].rss_kb / rg[j].rss_kb for j in tx)
    rows.append(("%s: peak RSS at most 2x rg's at every thread count" % name, "%.2fx" % rss,
                 rss <= 2.0))
    return rows


def markdown(cases, all_cpus, args, meta):
    out = []
    w = out.append
    w("## Real trees: trawlex-cli beside ripgrep at the same thread count")
    w("")
    w("Made by `bench/run.sh` (trees from `bench/realtrees.sh`, timing by "
      "`bench/realtrees.py`). %s, %d CPUs usable; load average %s at the start, %s at the "
      "end. The machine is shared, so figures are noisy. Warm cache; median of %d runs per "
      "command (%d rounds of %d, each after %d warm-up), rounds interleaved over all cases; "
      "the busy rows with one CPU hog per CPU."
      % (meta["date"], all_cpus, meta["load0"], meta["load1"], args.rounds * args.runs,
         args.rounds, args.runs, args.warmup))
    w("")
    w("trawlex-cli: the build timed (`TX_CLI`, by default `build/default/cli/trawlex-cli`), %s. "
      "ripgrep: %s." % (meta["rev"], meta["rg"]))
    w("")
    w("| Tree | Files | Directories | Bytes |")
    w("|---|---:|---:|---:|")
    for tree, (files, dirs, size) in meta["trees"]:
        w("| %s | %d | %d | %.2f GB |" % (tree, files, dirs, size / 1e9))
    w("")
    w("Each cell: trawlex-cli's median time, its ratio to rg's at the same thread count, "
      "and context switches of one run (rg's in brackets).")
    w("")
    counts = thread_counts(all_cpus)
    w("| Case | lines (tx / rg) | " + " | ".join("-j%d" % j for j in counts) + " | busy, -j%d |"
      % all_cpus)
    w("|---|---:|" + "---:|" * (len(counts) + 1))
    for name, cmds, busy in cases:
        tx = {c.threads: c for c in cmds if c.tool == "tx"}
        rg = {c.threads: c for c in cmds if c.tool == "rg"}
        cells = ["%s %.2fx, %d cs (%d)" % (fmt_time(med(tx[j])), med(tx[j]) / med(rg[j]),
                                            tx[j].switches, rg[j].switches) for j in counts]
        btx = next(c for c in busy if c.tool == "tx")
        brg = next(c for c in busy if c.tool == "rg")
        cells.append("%s %.2fx" % (fmt_time(med(btx)), med(btx) / med(brg)))
        w("| %s | %d / %d | %s |" % (name, tx[1].lines, rg[1].lines, " | ".join(cells)))
    w("")
    w("rg's own times:")
    w("")
    w("| Case | " + " | ".join("rg -j%d" % j for j in counts) + " | busy |")
    w("|---|" + "---:|" * (len(counts) + 1))
    for name, cmds, busy in cases:
        rg = {c.threads: c for c in cmds if c.tool == "rg"}
        brg = next(c for c in busy if c.tool == "rg")
        w("| %s | %s | %s |" % (name, " | ".join(fmt_time(med(rg[j])) for j in counts),
                                fmt_time(med(brg))))
    w("")
    w("Peak RSS, trawlex-cli / rg:")
    w("")
    w("| Case | " + " | ".join("-j%d" % j for j in counts) + " |")
    w("|---|" + "---:|" * len(counts))
    for name, cmds, _ in cases:
        tx = {c.threads: c for c in cmds if c.tool == "tx"}
        rg = {c.threads: c for c in cmds if c.tool == "rg"}
        w("| %s | %s |" % (name, " | ".join("%.1f / %.1f MB" % (tx[j].rss_kb / 1024,
                                                                rg[j].rss_kb / 1024)
                                            for j in counts)))
    w("")
    w("Goals (trawlex-cli's output was byte for byte that of -j1 at every thread count in "
      "every case, or nothing was timed):")
    w("")
    w("| Goal | Measured | Met |")
    w("|---|---:|---|")
    for name, cmds, busy in cases:
        for goal, value, met in goals(name, cmds, busy, all_cpus):
            w("| %s | %s | %s |" % (goal, value, "yes" if met else "**no**"))
    w("")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--tree", action="append", default=[], help="NAME=PATH")
    ap.add_argument("--options-tree", action="append", default=[],
                    help="NAME=PATH, timed with the option cases only")
    ap.add_argument("--results", required=True)
    ap.add_argument("--out", default="")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--warmup", type=int, default=1)
    args = ap.parse_args()

    all_cpus = len(os.sched_getaffinity(0))
    meta = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "load0": open("/proc/loadavg").read().split()[0],
        "rev": describe_build(args.cli),
        "rg": subprocess.run(["rg", "--version"], capture_output=True,
                             text=True).stdout.splitlines()[0],
        "trees": [],
    }
    os.makedirs(args.results, exist_ok=True)
    cases = []
    ok = True
    with tempfile.TemporaryDirectory() as scratch:
        for spec in args.tree + args.options_tree:
            tree_name, path = spec.split("=", 1)
            meta["trees"].append((tree_name, tree_size(path)))
            todo = [] if spec in args.options_tree else [(kind, needle, [])
                                                         for kind, needle in NEEDLES]
            todo += [(kind, needle, extra) for start, kind, needle, extra in OPTION_CASES
                     if tree_name.startswith(start)]
            for kind, needle, extra in todo:
                name = "%s, %s (`%s`)" % (tree_name, kind, needle)
                cmds, busy = make_commands(args.cli, all_cpus, path, needle, extra)
                print("checking %s" % name, file=sys.stderr)
                for c in cmds:
                    check_run(c, scratch)
                txs = [c for c in cmds if c.tool == "tx"]
                differ = [c.label for c in txs if c.digest != txs[0].digest]
                if differ:
                    print("FAIL %s: output differs from -j1's in %s" % (name, ", ".join(differ)),
                          file=sys.stderr)
                    ok = False
                cases.append((name, cmds, busy))
    if not ok:
        return 1

    for rnd in range(args.rounds):
        for i, (name, cmds, _) in enumerate(cases):
            print("round %d/%d: %s" % (rnd + 1, args.rounds, name), file=sys.stderr)
            k = rnd % len(cmds)
            time_commands(cmds[k:] + cmds[:k], args,
                          os.path.join(args.results, "real-round%d-%d.json" % (rnd, i)))
        hogs = Hogs(all_cpus)
        try:
            for i, (name, _, busy) in enumerate(cases):
                print("round %d/%d, busy: %s" % (rnd + 1, args.rounds, name), file=sys.stderr)
                order = busy if rnd % 2 == 0 else busy[::-1]
                time_commands(order, args,
                              os.path.join(args.results, "real-busy%d-%d.json" % (rnd, i)))
        finally:
            hogs.stop()
    meta["load1"] = open("/proc/loadavg").read().split()[0]
    table = markdown(cases, all_cpus, args, meta)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
