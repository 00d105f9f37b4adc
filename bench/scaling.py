#!/usr/bin/env python3
"""The scaling table: trawlex-cli at 1, 2, 4, 8 and all threads beside GNU grep,
ripgrep (one and all threads) and ugrep, on the corpus that bench/run.sh builds.

Called by bench/run.sh, which checks the tools, builds the corpus and finds the
trawlex-cli to time. Every command reads the same bytes (binary files as text,
hidden files, no ignore files). First each command runs once on its own: its
peak RSS is taken with /usr/bin/time, its output lines counted as `wc -l`
counts them, and trawlex-cli's output digested; the run stops with status 1
when the counts differ between tools or trawlex-cli's output differs between
thread counts. Then hyperfine times every command piped into `wc -l`, in
rounds that go over every case and rotate the order of the commands, so the
noise of a shared machine falls on all of them alike; the table shows the
median of all runs.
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

from benchtext import describe_build, shown_command

RARE = "perturbation"
OFTEN = "quota"
NO_MMAP = "rg --no-mmap"


class Command:
    def __init__(self, label, argv, kind):
        self.label = label
        self.argv = argv
        self.kind = kind  # "tx" (compared byte for byte across threads), "base", "peer"
        self.shell = " ".join(shlex.quote(a) for a in argv)
        self.lines = None
        self.rss_kb = None
        self.digest = None
        self.times = []


def accepts_threads(cli):
    """Whether this trawlex-cli build takes -j: a trial search on two threads."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "a.txt"), "w") as f:
            f.write("x\n")
        r = subprocess.run([cli, "-j2", "--layout=N", d + "/*.*", "x"],
                           capture_output=True, timeout=60)
        return r.returncode == 0 and r.stdout.strip() != b""


def thread_counts(all_cpus):
    """1, 2, 4, 8 below the CPU count, then the default (all CPUs)."""
    return [n for n in (1, 2, 4, 8) if n < all_cpus] + [None]


def make_cases(corpus):
    tree, tiny = os.path.join(corpus, "tree"), os.path.join(corpus, "tiny")
    big = os.path.join(corpus, "big", "big.txt")
    # name, target path, needle, whether it is a tree
    return [
        ("tree, rare", tree, RARE, True),
        ("tree, common", tree, OFTEN, True),
        ("tiny files", tiny, RARE, True),
        ("big file, rare", big, RARE, False),
        ("big file, common", big, OFTEN, False),
    ]


def make_commands(args, all_cpus, threads_ok, path, needle, is_tree):
    spec = path + "/*.*" if is_tree else path
    sub = ["-r"] if is_tree else []
    cmds = []

    def tx(cli, label, j, kind):
        jflag = [] if j is None else ["-j%d" % j]
        return Command(label, [cli] + sub + jflag + ["--layout=N", spec, needle], kind)

    if args.base_cli:
        cmds.append(tx(args.base_cli, "base trawlex-cli, 1 thread", args.base_j, "base"))
    if threads_ok:
        for j in thread_counts(all_cpus):
            label = "trawlex-cli -j%d" % j if j else "trawlex-cli (default, %d)" % all_cpus
            cmds.append(tx(args.cli, label, j, "tx"))
    else:
        cmds.append(tx(args.cli, "trawlex-cli (no -j: 1 thread)", None, "tx"))
    cmds.append(Command("grep", ["grep"] + (["-r"] if is_tree else [])
                        + ["-F", "-a", needle, path], "peer"))
    rg = ["rg", "-F", "-uuu", "-a", "--no-messages"]
    cmds.append(Command("rg -j1", rg + ["-j1", needle, path], "peer"))
    cmds.append(Command("rg -j%d" % all_cpus, rg + ["-j%d" % all_cpus, needle, path], "peer"))
    if not is_tree:
        # rg maps a lone file into memory, so its RSS counts the file's pages;
        # read through a buffer it shows the memory a search needs.
        cmds.append(Command(NO_MMAP, rg + ["--no-mmap", needle, path], "peer"))
    # -U matches bytes rather than UTF-8 characters, -. reads hidden files; ugrep
    # honours no ignore file unless asked to.
    ug = ["ugrep", "-r", "-F", "-a", "-U", "-.", "-s", "-J%d" % all_cpus]
    cmds.append(Command("ugrep -J%d" % all_cpus, ug + [needle, path], "peer"))
    return cmds


def check_run(cmd, scratch):
    """One run on its own: lines, digest of the output, peak RSS, exit status."""
    rss, errs = os.path.join(scratch, "rss"), os.path.join(scratch, "stderr")
    with open(errs, "wb") as err:
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss] + cmd.argv,
                             stdout=subprocess.PIPE, stderr=err)
        h, lines = hashlib.sha256(), 0
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
            lines += chunk.count(b"\n")
        status = p.wait()
    with open(rss) as f:
        # time puts a "Command exited with non-zero status" line first.
        cmd.rss_kb = int(f.read().split()[-1])
    cmd.lines, cmd.digest = lines, h.hexdigest()
    if status == (0 if lines else 1):
        return None
    with open(errs, "rb") as f:
        said = f.read(300).decode(errors="replace").strip()
    return "%s: exit status %d with %d lines%s" % (cmd.label, status, lines,
                                                  ": " + said if said else "")


def check_case(name, cmds, scratch):
    problems = [p for p in (check_run(c, scratch) for c in cmds) if p]
    counts = {c.label: c.lines for c in cmds}
    if len(set(counts.values())) != 1:
        problems.append("line counts differ: " + ", ".join("%s %d" % kv for kv in counts.items()))
    tx = [c for c in cmds if c.kind == "tx"]
    differ = [c.label for c in tx if c.digest != tx[0].digest]
    if differ:
        problems.append("output differs from %s's in: %s" % (tx[0].label, ", ".join(differ)))
    for p in problems:
        print("FAIL %s: %s" % (name, p), file=sys.stderr)
    return not problems


def time_round(rnd, name, cmds, args, results):
    k = rnd % len(cmds)
    order = cmds[k:] + cmds[:k]
    out = os.path.join(results, "round%d-%s.json" % (rnd, name.replace(" ", "").replace(",", "-")))
    hf = ["hyperfine", "--style", "none", "--warmup", str(args.warmup), "--runs", str(args.runs),
          "--export-json", out]
    for c in order:
        hf += ["-n", c.label, c.shell + " | wc -l"]
    subprocess.run(hf, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        for r in json.load(f)["results"]:
            next(c for c in cmds if c.label == r["command"]).times += r["times"]


def tree_size(path):
    if os.path.isfile(path):
        return 1, os.path.getsize(path)
    files = size = 0
    stack = [path]
    while stack:
        with os.scandir(stack.pop()) as it:
            for e in it:
                if e.is_dir(follow_symlinks=False):
                    stack.append(e.path)
                elif e.is_file(follow_symlinks=False):
                    files += 1
                    size += e.stat(follow_symlinks=False).st_size
    return files, size


def first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout
        return out.splitlines()[0].strip() if out else "?"
    except OSError:
        return "?"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "?"


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def spread(times):
    """Median absolute deviation over the median: how noisy the runs were."""
    m = statistics.median(times)
    return statistics.median(abs(t - m) for t in times) / m


def fmt_bytes(n):
    return "%.2f GB" % (n / 1e9) if n >= 1e9 else "%.1f MB" % (n / 1e6)


def fmt_time(s):
    return "%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1e3)


def goals(cases, all_cpus, with_base):
    """(goal, measured, met) for each goal the engine is held to."""
    rows = []
    for name, cmds, *_ in cases:
        ref = next(c for c in cmds if c.label == "rg -j%d" % all_cpus)
        txs = [c for c in cmds if c.kind == "tx"]
        tx = txs[-1]
        ratio = statistics.median(tx.times) / statistics.median(ref.times)
        limit = 0.5 if name.startswith("big file") else 1.0
        rows.append(("%s: time at most %.1fx %s's" % (name, limit, ref.label), "%.2fx" % ratio,
                     ratio <= limit))
        # rg's own RSS on a lone file counts the pages it maps; beside it, the
        # stricter figure against rg reading through a buffer.
        for rss_ref in [ref] + [c for c in cmds if c.label == NO_MMAP]:
            rss = tx.rss_kb / rss_ref.rss_kb
            rows.append(("%s: peak RSS at most 2x %s's" % (name, rss_ref.label), "%.2fx" % rss,
                         rss <= 2))
        if with_base:
            base = next(c for c in cmds if c.kind == "base")
            slow = statistics.median(txs[0].times) / statistics.median(base.times)
            # Two builds on one thread differ by a few percent from run to run
            # on a shared machine; what is looked for is a real slow-down.
            rows.append(("%s: one thread no slower than the base (5%% for noise)" % name,
                         "%.2fx" % slow, slow <= 1.05))
    return rows


def command_table(cases, ref_label, cell):
    """Rows of a Markdown table, a command per row and a case per column, each
    cell made by cell(command, the reference command of that case)."""
    labels = []
    for _, cmds, *_ in cases:
        labels += [c.label for c in cmds if c.label not in labels]
    rows = ["| Command | " + " | ".join(c[0] for c in cases) + " |",
            "|---|" + "---:|" * len(cases)]
    for label in labels:
        cells = []
        for _, cmds, *_ in cases:
            ref = next(c for c in cmds if c.label == ref_label)
            c = next((c for c in cmds if c.label == label), None)
            cells.append(cell(c, ref) if c else "-")
        rows.append("| %s | %s |" % (label, " | ".join(cells)))
    return rows


def markdown(cases, all_cpus, args, threads_ok, meta):
    rg_all = "rg -j%d" % all_cpus
    out = []
    w = out.append
    w("# Benchmark: trawlex-cli beside grep, ripgrep and ugrep")
    w("")
    w("Made by `bench/run.sh` (corpus from `bench/gencorpus.cpp`); run it again to refresh.")
    w("")
    w("%s, %d CPUs usable by the process (%s online), %s; load average %s at the start, "
      "%s at the end. The machine is shared: other builds run at the same time, so figures "
      "are noisy. Warm cache; median of %d runs per command (%d rounds of %d, each after "
      "%d warm-up), rounds interleaved over all cases."
      % (meta["date"], all_cpus, meta["online"], meta["cpu"], meta["load0"], meta["load1"],
         args.rounds * args.runs, args.rounds, args.runs, args.warmup))
    w("")
    w("trawlex-cli: the build timed (`TX_CLI`, by default `build/default/cli/trawlex-cli`), "
      "%s%s." % (meta["rev"], "" if threads_ok else "; this build takes no -j, so it runs "
                 "on one thread"))
    if args.base_cli:
        w("Base: the build given as `TX_BASE_CLI`, %s." % meta["base_rev"])
    w("Peers: %s." % "; ".join(meta["versions"]))
    w("")
    w("| Case | Files | Bytes | Needle | Lines found |")
    w("|---|---:|---:|---|---:|")
    for name, cmds, files, size, needle in cases:
        w("| %s | %d | %s | `%s` | %d |" % (name, files, fmt_bytes(size), needle, cmds[0].lines))
    w("")
    w("Time: median ± median absolute deviation of the runs (ratio of the median to `%s`'s):"
      % rg_all)
    w("")
    def time_cell(c, ref):
        t, r = statistics.median(c.times), statistics.median(ref.times)
        return "%s ±%d%% (%.2fx)" % (fmt_time(t), round(100 * spread(c.times)), t / r)

    out += command_table(cases, rg_all, time_cell)
    w("")
    w("Peak RSS (and its ratio to `%s`'s):" % rg_all)
    w("")
    out += command_table(cases, rg_all,
                         lambda c, ref: "%.1f MB (%.2fx)" % (c.rss_kb / 1024, c.rss_kb / ref.rss_kb))
    w("")
    w("Goals, for %s:" % [c for c in cases[0][1] if c.kind == "tx"][-1].label)
    w("")
    w("| Goal | Measured | Met |")
    w("|---|---:|---|")
    for goal, value, met in goals(cases, all_cpus, bool(args.base_cli)):
        w("| %s | %s | %s |" % (goal, value, "yes" if met else "**no**"))
    w("")
    w("On a single file rg maps it into memory, so its RSS there counts the file's pages; "
      "`%s` shows what a search through a buffer needs." % NO_MMAP)
    w("")
    w("Commands (each piped into `wc -l`), for the first and the last case; `$CORPUS` is the "
      "corpus `bench/gencorpus.cpp` makes, which `bench/run.sh` keeps under `build/` "
      "(`TX_BENCH_DIR`):")
    w("")
    names = {args.cli: "trawlex-cli", args.base_cli: "base-trawlex-cli", args.corpus: "$CORPUS"}
    for c in cases[0][1] + cases[-1][1]:
        w("    " + shown_command(c.argv, names))
    w("")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--base-cli", default="")
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--out", default="", help="also write the Markdown table here")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--check-only", action="store_true",
                    help="only run each command once and check that they agree")
    args = ap.parse_args()

    all_cpus = len(os.sched_getaffinity(0))
    threads_ok = accepts_threads(args.cli)
    args.base_j = 1 if args.base_cli and accepts_threads(args.base_cli) else None
    if not threads_ok:
        print("note: %s takes no -j; timing it on one thread only" % args.cli, file=sys.stderr)
    meta = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "online": os.cpu_count(),
        "cpu": cpu_model(),
        "load0": loadavg(),
        "rev": describe_build(args.cli),
        "base_rev": describe_build(args.base_cli) if args.base_cli else "",
        "versions": [first_line([t, "--version"]) for t in ("grep", "rg", "ugrep")],
    }
    os.makedirs(args.results, exist_ok=True)

    cases = []
    ok = True
    with tempfile.TemporaryDirectory() as scratch:
        for name, path, needle, is_tree in make_cases(args.corpus):
            cmds = make_commands(args, all_cpus, threads_ok, path, needle, is_tree)
            print("checking %s" % name, file=sys.stderr)
            ok = check_case(name, cmds, scratch) and ok
            files, size = tree_size(path)
            cases.append((name, cmds, files, size, needle))
    if not ok:
        print("FAIL: the tools disagree (above); nothing timed", file=sys.stderr)
        return 1
    if args.check_only:
        print("all tools agree on %s" % ", ".join(
            "%s: %d lines" % (c[0], c[1][0].lines) for c in cases), file=sys.stderr)
        return 0

    for rnd in range(args.rounds):
        for name, cmds, *_ in cases:
            print("round %d/%d: %s" % (rnd + 1, args.rounds, name), file=sys.stderr)
            time_round(rnd, name, cmds, args, args.results)
    meta["load1"] = loadavg()

    table = markdown(cases, all_cpus, args, threads_ok, meta)
    print(table)
    with open(os.path.join(args.results, "bench.md"), "w") as f:
        f.write(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
