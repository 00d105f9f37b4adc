#!/usr/bin/env python3
"""Regular expressions on the Linux source tree: trawlex-cli -E beside ripgrep
and ugrep -E at the same thread counts, and the fixed-string cases beside a
fixed baseline build of trawlex-cli (no slower than before).

Called by bench/run.sh --real after the real trees' table. Each command first
runs once under /usr/bin/time (peak RSS, output lines); trawlex-cli's output
must be byte for byte that of -j1 at every thread count. Then hyperfine times
the commands piped into `wc -l`, in rounds over every case that rotate their
order, so that a shared machine's noise falls on all alike.

Flags are pinned: ripgrep `-uuu -a -n` and its bytes mode `(?-u)` (trawlex-cli
matches bytes, `\\w` and I ASCII), ugrep `-r -n -a -E` with `-U` (bytes);
trawlex-cli `--hidden`, as ripgrep enters dot directories. ripgrep does not
follow links to files and trawlex-cli does: the rows of files reached through
a link are counted aside, and the rest must equal ripgrep's.
"""

import argparse
import hashlib
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

CASES = (
    # name, pattern, extra options (the same for every tool)
    ("literal", "PM_RESUME", []),
    ("literal -i", "PM_RESUME", ["-i"]),
    ("literal -w", "PM_RESUME", ["-w"]),
    ("suffix", "[A-Z]+_RESUME", []),
    ("alternates", "ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT", []),
    ("alternates -i", "ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT", ["-i"]),
    ("no literal", r"\w{5}\s+\w{5}\s+\w{5}\s+\w{5}\s+\w{5}", []),
    ("call", r"spin_lock_irq(save)?\(", []),
    ("definition", r"^static\s+int\s+\w+\(", []),
)
FIXED = ("perturbation", "return")


class Command:
    def __init__(self, label, argv, tool, threads):
        self.label, self.argv, self.tool, self.threads = label, argv, tool, threads
        self.shell = " ".join(shlex.quote(a) for a in argv)
        self.lines = self.rss_kb = self.digest = None
        self.out = b""
        self.times = []


def thread_counts(all_cpus):
    return [n for n in (2, 4, 8) if n < all_cpus] + [all_cpus]


def regex_commands(cli, tree, pattern, extra, counts):
    cmds = []
    for j in counts:
        cmds.append(Command("tx -j%d" % j, [cli, "-E", "-r", "--hidden", "-j%d" % j] + extra +
                            ["--layout=N", tree + "/", pattern], "tx", j))
        cmds.append(Command("rg -j%d" % j, ["rg", "-uuu", "-a", "-n", "--no-messages", "-j%d" % j]
                            + extra + ["-e", "(?-u)" + pattern, tree], "rg", j))
        cmds.append(Command("ugrep -j%d" % j, ["ugrep", "-r", "-n", "-a", "-U", "-E", "-s",
                                                "-J%d" % j] + extra + ["-e", pattern, tree],
                            "ugrep", j))
    return cmds


def fixed_commands(cli, base, tree, needle, counts):
    cmds = []
    for j in [1] + counts:
        for tool, exe in (("tx", cli), ("base", base)):
            cmds.append(Command("%s -j%d" % (tool, j), [exe, "-r", "-j%d" % j, "--layout=N",
                                                         tree + "/", needle], tool, j))
    return cmds


def check_run(cmd, scratch, keep):
    out = os.path.join(scratch, "time")
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + cmd.argv,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    with open(out) as f:
        cmd.rss_kb = int(f.read().split()[-1])
    cmd.lines = p.stdout.count(b"\n")
    cmd.digest = hashlib.sha256(p.stdout).hexdigest()
    if keep:
        cmd.out = p.stdout


def time_commands(cmds, runs, warmup, out):
    hf = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
          "--export-json", out]
    for c in cmds:
        hf += ["-n", c.label, c.shell + " | wc -l"]
    subprocess.run(hf, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        for r in json.load(f)["results"]:
            next(c for c in cmds if c.label == r["command"]).times += r["times"]


def rows_through_links(out):
    """Rows of files whose path is a symbolic link (rg does not read them)."""
    links, n = {}, 0
    for line in out.splitlines():
        path = line.split(b":", 1)[0]
        if path not in links:
            links[path] = os.path.islink(path)
        n += links[path]
    return n


def med(c):
    return statistics.median(c.times)


def fmt(s):
    return "%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1e3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--base-cli", default="")
    ap.add_argument("--tree", required=True)
    ap.add_argument("--fixed-tree", action="append", default=[],
                    help="NAME=PATH for the fixed strings beside the baseline (default: --tree)")
    ap.add_argument("--results", required=True)
    ap.add_argument("--out", default="")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--only", default="", help="regex or fixed")
    args = ap.parse_args()
    all_cpus = len(os.sched_getaffinity(0))
    counts = thread_counts(all_cpus)
    os.makedirs(args.results, exist_ok=True)
    ok = True
    cases = []
    with tempfile.TemporaryDirectory() as scratch:
        if args.only != "fixed":
            for name, pattern, extra in CASES:
                cmds = regex_commands(args.cli, args.tree, pattern, extra, counts)
                print("checking %s" % name, file=sys.stderr)
                for c in cmds:
                    check_run(c, scratch, c.tool == "tx" and c.threads == counts[0])
                txs = [c for c in cmds if c.tool == "tx"]
                if any(c.digest != txs[0].digest for c in txs):
                    print("FAIL %s: rows differ between thread counts" % name, file=sys.stderr)
                    ok = False
                cases.append(("regex", name, pattern, extra, cmds, rows_through_links(txs[0].out)))
        if args.only != "regex" and args.base_cli:
            for spec in args.fixed_tree or ["Linux=" + args.tree]:
                tree_name, path = spec.split("=", 1)
                for needle in FIXED:
                    cmds = fixed_commands(args.cli, args.base_cli, path, needle, counts)
                    for c in cmds:
                        check_run(c, scratch, False)
                    cases.append(("fixed", "%s, `%s`" % (tree_name, needle), needle, [], cmds, 0))
    if not ok:
        return 1
    for rnd in range(args.rounds):
        for i, case in enumerate(cases):
            cmds = case[4]
            print("round %d/%d: %s" % (rnd + 1, args.rounds, case[1]), file=sys.stderr)
            k = (rnd * 3) % len(cmds)
            time_commands(cmds[k:] + cmds[:k], args.runs, args.warmup,
                          os.path.join(args.results, "regex-%d-%d.json" % (rnd, i)))

    w = []
    r = subprocess.run(["git", "-C", os.path.dirname(os.path.realpath(__file__)), "log", "-1",
                        "--format=%h"], capture_output=True, text=True)
    w.append("## Regular expressions on the Linux source tree")
    w.append("")
    w.append("Made by `bench/run.sh --real` (`bench/regex.py`) on the Linux 6.1 source tree "
             "(linux-source-6.1), %d CPUs usable, warm cache, at commit %s. Median of %d runs "
             "per command, rounds interleaved. trawlex-cli `-E -r --hidden`; ripgrep "
             "`-uuu -a -n` with `(?-u)` (bytes, as trawlex-cli); ugrep `-r -n -a -U -E`. "
             "Each cell: trawlex-cli's median and its ratio to rg's, then to ugrep's."
             % (all_cpus, r.stdout.strip() or "?", args.rounds * args.runs))
    w.append("")
    w.append("| Case | rows tx (via links) / rg | " + " | ".join("-j%d" % j for j in counts) +
             " | peak RSS tx / rg (-j%d) |" % counts[-1])
    w.append("|---|---:|" + "---:|" * (len(counts) + 1))
    worst = 0.0
    rows_ok = True
    rss_worst = 0.0
    for kind, name, pattern, extra, cmds, via in (c for c in cases if c[0] == "regex"):
        by = {(c.tool, c.threads): c for c in cmds}
        cells = []
        for j in counts:
            t, g, u = by[("tx", j)], by[("rg", j)], by[("ugrep", j)]
            worst = max(worst, med(t) / med(g))
            cells.append("%s %.2fx / %.2fx" % (fmt(med(t)), med(t) / med(g), med(t) / med(u)))
        t, g = by[("tx", counts[0])], by[("rg", counts[0])]
        rows_ok = rows_ok and t.lines - via == g.lines
        rss = max(by[("tx", j)].rss_kb / by[("rg", j)].rss_kb for j in counts)
        rss_worst = max(rss_worst, rss)
        w.append("| %s `%s` | %d (%d) / %d | %s | %.1f / %.1f MB |" % (
            name, " ".join(extra + [pattern]).replace("|", "\\|"), t.lines, via, g.lines,
            " | ".join(cells), by[("tx", counts[-1])].rss_kb / 1024,
            by[("rg", counts[-1])].rss_kb / 1024))
    w.append("")
    w.append("rg's and ugrep's own times:")
    w.append("")
    w.append("| Case | " + " | ".join("rg -j%d" % j for j in counts) + " | " +
             " | ".join("ugrep -j%d" % j for j in counts) + " |")
    w.append("|---|" + "---:|" * (2 * len(counts)))
    for kind, name, pattern, extra, cmds, via in (c for c in cases if c[0] == "regex"):
        by = {(c.tool, c.threads): c for c in cmds}
        w.append("| %s | %s | %s |" % (name, " | ".join(fmt(med(by[("rg", j)])) for j in counts),
                                       " | ".join(fmt(med(by[("ugrep", j)])) for j in counts)))
    w.append("")
    fixed = [c for c in cases if c[0] == "fixed"]
    slowest = 0.0
    if fixed:
        w.append("Fixed strings, this build beside the baseline build (`TX_BASE_CLI`):")
        w.append("")
        w.append("| Tree, needle | " + " | ".join("-j%d" % j for j in [1] + counts) + " |")
        w.append("|---|" + "---:|" * (len(counts) + 1))
        for kind, name, pattern, extra, cmds, via in fixed:
            by = {(c.tool, c.threads): c for c in cmds}
            cells = []
            for j in [1] + counts:
                ratio = med(by[("tx", j)]) / med(by[("base", j)])
                slowest = max(slowest, ratio)
                cells.append("%s %.3fx" % (fmt(med(by[("tx", j)])), ratio))
            w.append("| %s | %s |" % (name, " | ".join(cells)))
        w.append("")
    w.append("| Goal | Measured | Met |")
    w.append("|---|---:|---|")
    if any(c[0] == "regex" for c in cases):
        w.append("| at most 1.0x rg on every case and thread count | %.2fx | %s |"
                 % (worst, "yes" if worst <= 1.0 else "**no**"))
        w.append("| rows equal to rg's (links aside) | %s | %s |"
                 % ("equal" if rows_ok else "differ", "yes" if rows_ok else "**no**"))
        w.append("| peak RSS at most 2x rg's | %.2fx | %s |"
                 % (rss_worst, "yes" if rss_worst <= 2.0 else "**no**"))
    if fixed:
        w.append("| fixed strings at most 1.03x the baseline | %.3fx | %s |"
                 % (slowest, "yes" if slowest <= 1.03 else "**no**"))
    w.append("")
    table = "\n".join(w)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
