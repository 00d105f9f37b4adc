"""How the benchmark tables name what made them: builds by when and from which
commit they were made, and commands with the corpus and the builds as names, so
a table says how to make it again and nothing of the machine it was made on."""

import datetime
import os
import re
import shlex
import subprocess


def describe_build(path):
    """When the binary was made and the commit of the git tree around it (which
    built it if it is current); never where it lies."""
    built = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
    r = subprocess.run(["git", "-C", os.path.dirname(path), "log", "-1", "--format=%h %s"],
                       capture_output=True, text=True)
    tree = ("in a tree at %s" % r.stdout.strip()[:80]) if r.stdout.strip() else "not in a git tree"
    return "built %s, %s" % (built.strftime("%Y-%m-%d %H:%M UTC"), tree)


def shown_command(argv, names):
    """`argv` as a shell line, each path in `names` (path -> name) put as its
    name: an executable as a bare word, a directory as "$NAME/..."."""
    words = []
    for arg in argv:
        shown = arg
        for path, name in names.items():
            if not path:
                continue
            if arg == path:
                shown = name
                break
            if arg.startswith(path.rstrip("/") + "/"):
                shown = name + arg[len(path.rstrip("/")):]
                break
        if shown != arg and re.fullmatch(r"[$\w./-]+", shown):
            words.append(shown if "$" not in shown else '"%s"' % shown)
        elif shown != arg:
            words.append('"%s"' % shown.replace('"', '\\"'))
        else:
            words.append(shlex.quote(arg))
    return " ".join(words)
