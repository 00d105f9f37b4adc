#!/usr/bin/env python3
"""Ignore files timed: trawlex-cli --ignore-files against itself without it
and against ripgrep (whose default reads ignore files), at 1 thread and at
all, on two git work trees made from the kernel source tree:

  linux         the kernel tree as a work tree (`git init`), its ~300
                .gitignore files as shipped, but for the packager's two lines
                at the top that leave out everything but debian/ (so the
                rules leave out next to nothing, and the tree is searched
                whole with them and without them);
  node_modules  a work tree of the kernel's tools/ and include/ with a
                node_modules/ of the rest of the tree beside them that its
                .gitignore leaves out, and the same tree without it.

The trees are hard links to the kernel tree (made once under --work; the
files are only read), so they cost no room. Each command runs once first: its
output lines and a digest, and the run stops with status 1 when trawlex-cli's
rows differ between thread counts. Then hyperfine times every command piped
into `wc -l`, in rounds that rotate the order of the commands, so the noise
of a shared machine falls on all alike.

Called by bench/run.sh --real.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

NEEDLES = (("rare", "perturbation"), ("common", "return"))


def sh(argv, **kw):
    subprocess.run(argv, check=True, **kw)


def make_trees(linux, work):
    os.makedirs(work, exist_ok=True)
    lin = os.path.join(work, "linux")
    if not os.path.exists(os.path.join(lin, ".made")):
        shutil.rmtree(lin, ignore_errors=True)
        sh(["cp", "-al", linux, lin])
        sh(["git", "init", "-q", lin])
        top = os.path.join(lin, ".gitignore")
        with open(top) as f:
            rules = [l for l in f.read().split("\n") if l not in ("/*", "!/debian/")]
        # A new file, not the linked one: the kernel tree stays as it is.
        os.unlink(top)
        with open(top, "w") as f:
            f.write("\n".join(rules))
        open(os.path.join(lin, ".made"), "w").close()
    js = os.path.join(work, "js")
    bare = os.path.join(work, "js-bare")
    if not os.path.exists(os.path.join(js, ".made")):
        for d in (js, bare):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            sh(["git", "init", "-q", d])
            for part in ("tools", "include"):
                sh(["cp", "-al", os.path.join(linux, part), os.path.join(d, part)])
            with open(os.path.join(d, ".gitignore"), "w") as f:
                f.write("node_modules/\n")
        modules = os.path.join(js, "node_modules")
        os.makedirs(modules)
        for part in ("drivers", "fs", "net", "arch", "sound", "Documentation"):
            sh(["cp", "-al", os.path.join(linux, part), os.path.join(modules, part)])
        open(os.path.join(js, ".made"), "w").close()
    return lin, js, bare


class Command:
    def __init__(self, label, argv, cwd=None):
        self.label, self.argv, self.cwd = label, argv, cwd
        self.times = []
        self.lines = self.digest = None


def shell_of(cmd):
    import shlex
    line = " ".join(shlex.quote(a) for a in cmd.argv) + " | wc -l"
    return ("cd %s && " % shlex.quote(cmd.cwd) + line) if cmd.cwd else line


def check(cmd):
    p = subprocess.run(cmd.argv, cwd=cmd.cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    cmd.lines = p.stdout.count(b"\n")
    cmd.digest = hashlib.sha256(p.stdout).hexdigest()


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def time_all(cmds, args):
    with tempfile.TemporaryDirectory() as scratch:
        for r in range(args.rounds):
            order = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
            for c in order:
                out = os.path.join(scratch, "h.json")
                sh(["hyperfine", "--shell=bash", "--runs", str(args.runs),
                    "--warmup", str(args.warmup), "--export-json", out, shell_of(c)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(out) as f:
                    c.times += json.load(f)["results"][0]["times"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--linux", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--warmup", type=int, default=1)
    args = ap.parse_args()
    args.cli = os.path.realpath(args.cli)
    lin, js, bare = make_trees(args.linux, args.work)
    cpus = len(os.sched_getaffinity(0))
    counts = [1, cpus]
    env_home = tempfile.mkdtemp()
    # Neither tool reads this user's git configuration.
    os.environ.update(HOME=env_home, XDG_CONFIG_HOME=env_home, GIT_CONFIG_NOSYSTEM="1")

    def tx(label, tree, needle, j, ignore=True):
        argv = [args.cli, "-r", "-j%d" % j, "--layout=N"] + (["--ignore-files"] if ignore else [])
        return Command(label, argv + ["./", needle], tree)

    def rg(tree, needle, j):
        # From inside the tree, so both print paths of the same length.
        return Command("rg", ["rg", "-F", "-n", "--no-messages", "-j%d" % j, needle, "."], tree)

    cases = []
    for kind, needle in NEEDLES:
        for j in counts:
            c = {
                "name": "%s, %s (`%s`), -j%d" % ("Linux work tree", kind, needle, j),
                "plain": tx("tx", lin, needle, j, ignore=False),
                "ignore": tx("tx --ignore-files", lin, needle, j),
                "rg": rg(lin, needle, j),
            }
            cases.append(c)
            cases.append({
                "name": "node_modules ignored, %s (`%s`), -j%d" % (kind, needle, j),
                "plain": tx("tx --ignore-files, no node_modules", bare, needle, j),
                "ignore": tx("tx --ignore-files", js, needle, j),
                "rg": rg(js, needle, j),
            })
    cmds = [c[k] for c in cases for k in ("plain", "ignore", "rg")]
    for c in cmds:
        check(c)
    # Rows byte for byte the same at every thread count.
    failed = False
    for c in cases:
        first = next(d for d in cases if d["name"].rsplit(",", 1)[0] == c["name"].rsplit(",", 1)[0])
        if c["ignore"].digest != first["ignore"].digest:
            print("rows differ between thread counts: %s" % c["name"], file=sys.stderr)
            failed = True
    time_all(cmds, args)
    shutil.rmtree(env_home, ignore_errors=True)

    lines = []
    w = lines.append
    w("### Ignore files")
    w("")
    w("`bench/run.sh --real` (bench/ignore.py): %d rounds of %d runs a command, each after %d "
      "warm-up, rounds rotating the order; median times. Trees: the kernel source tree "
      "(linux-source-6.1) as a git work tree with its .gitignore files, and a work tree of its "
      "tools/ and include/ holding an ignored node_modules/ of 60,000-odd files, beside the same "
      "tree without it. rg reads ignore files by default." % (args.rounds, args.runs, args.warmup))
    w("")
    w("| Case | lines (tx / rg) | tx without | tx --ignore-files | ratio | rg | tx / rg |")
    w("|---|---|---|---|---|---|---|")
    goals = []
    for c in cases:
        p, i, r = (median(c[k].times) for k in ("plain", "ignore", "rg"))
        w("| %s | %d / %d | %.3f s | %.3f s | %.2fx | %.3f s | %.2fx |"
          % (c["name"], c["ignore"].lines, c["rg"].lines, p, i, i / p, r, i / r))
        limit = 1.05 if c["name"].startswith("Linux") else 1.1
        goals.append(("%s: at most %.2fx the time without" % (c["name"], limit), i / p, limit))
        goals.append(("%s: at most 1.0x rg" % c["name"], i / r, 1.0))
    w("")
    w("tx without: the Linux case without --ignore-files, the node_modules case on the tree "
      "without node_modules/.")
    w("")
    w("| Goal | measured | met |")
    w("|---|---|---|")
    for name, value, limit in goals:
        w("| %s | %.2fx | %s |" % (name, value, "yes" if value <= limit else "no"))
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
