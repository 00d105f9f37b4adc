#!/usr/bin/env bash
# What a search costs while its output waits on a reader that does not read
# (`trawlex-cli ... | sleep`): the context switches and CPU time of all its
# threads over a few seconds once it is blocked. Sleepers should sleep: the
# target is at most 1,000 switches in 3 s at -j64.
#   bench/blocked.sh [TRAWLEX_CLI] [TREE] [THREADS...]
# Defaults: the default build, the kernel tree of bench/realtrees.sh, 64 256.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cli=${1:-$repo/build/default/cli/trawlex-cli}
tree=${2:-}
if [ -z "$tree" ]; then tree=$("$here/realtrees.sh" | sed -n 2p); fi
shift $(( $# >= 2 ? 2 : $# ))
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(64 256)

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
seconds=3

# Context switches (voluntary and not) of every thread of process $1, and its
# CPU time in clock ticks.
switches() {
  local n=0 t
  for t in /proc/"$1"/task/*/status; do
    n=$(( n + $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t" 2>/dev/null || echo 0) ))
  done
  echo "$n"
}
ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }

printf '%-8s %12s %10s\n' threads switches cpu_ms
hz=$(getconf CLK_TCK)
for j in "${threads[@]}"; do
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # A reader that never reads: the pipe fills and the search waits on it.
  sleep $(( seconds + 5 )) <"$fifo" &
  reader=$!
  "$cli" -r -j"$j" "$tree" e >"$fifo" 2>/dev/null &
  pid=$!
  sleep 1.5
  s0=$(switches "$pid"); c0=$(ticks "$pid")
  sleep "$seconds"
  s1=$(switches "$pid"); c1=$(ticks "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
  rm -f "$fifo"
  printf '%-8s %12d %10d\n' "$j" $(( s1 - s0 )) $(( (c1 - c0) * 1000 / hz ))
done
