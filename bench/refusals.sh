#!/usr/bin/env bash
# The search where the system refuses it threads or descriptors, on a real
# tree, against the rows of one thread with nothing refused:
#   - threads: `ulimit -u` as an unprivileged user (root is not held to it,
#     and for a user it counts every process of that user on the machine);
#   - descriptors: `ulimit -n` from 16 to 64 at 1 to 16 threads.
# Prints one line a run: the limit, the threads, the rows, the exit status and
# the lines on standard error (the first of them). Run as root (it drops to
# `nobody` for the thread limits).
#   bench/refusals.sh [TRAWLEX_CLI] [TREE] [STRING]
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cli=${1:-$repo/build/default/cli/trawlex-cli}
tree=${2:-}
if [ -z "$tree" ]; then tree=$("$here/realtrees.sh" | sed -n 2p); fi
string=${3:-PM_RESUME}
cli=$(readlink -f "$cli")
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

run() {  # run LABEL THREADS PREFIX...: one line of the table
  local label=$1 j=$2
  shift 2
  XDG_RUNTIME_DIR= XDG_CACHE_HOME="$work/cache-$j" "$@" "$cli" -r -j"$j" "$tree" "$string" \
    >"$work/out" 2>"$work/err"
  local rc=$?
  printf '%-16s -j%-3s %8d rows  exit %d  %6d stderr lines  %s\n' "$label" "$j" \
    "$(wc -l <"$work/out")" "$rc" "$(wc -l <"$work/err")" "$(head -c 90 "$work/err" | head -1)"
}

XDG_RUNTIME_DIR= XDG_CACHE_HOME="$work/cache" "$cli" -r -j1 "$tree" "$string" >"$work/one" 2>/dev/null
echo "one thread, nothing refused: $(wc -l <"$work/one") rows"

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$work/home" && chown 65534:65534 "$work" "$work/home"
  for limit in 3 10; do
    for j in 2 15 64; do
      run "ulimit -u $limit" "$j" setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$work/home" bash -c "ulimit -u $limit; exec \"\$@\"" -
    done
  done
fi

for limit in 16 24 32 64; do
  for j in 1 2 4 16; do
    run "ulimit -n $limit" "$j" bash -c "ulimit -n $limit; exec \"\$@\"" -
  done
done
