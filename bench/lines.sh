#!/usr/bin/env bash
# Times the two cases where every line costs: a count of lines without the
# string over a file of empty lines (trawlex-cli -c -v beside grep -c -v), and
# a file with a row on every line at one thread and at more (trawlex-cli -jN
# beside -j1 and rg at the same N). Prints hyperfine's Markdown tables.
#
#   bench/lines.sh [CLI] [EMPTY_LINES] [THREADS...]
#
# The files are made once under build/bench-lines (2.2 billion empty lines by
# default: 2.2 GB; a 122 MB file of 3,050,000 rows). Warm cache. The machine
# may be shared: the commands are timed in three rounds, each command a few
# runs a round, so a busy moment falls on all of them; a table per round.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cli=$(realpath "${1:-$repo/build/default/cli/trawlex-cli}")
empty_lines=${2:-2200000000}
shift $(( $# > 2 ? 2 : $# ))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(2 4 8 "$(nproc)")
dir=$repo/build/bench-lines
mkdir -p "$dir/empty" "$dir/every"

if [ "$(stat -c %s "$dir/empty/e.txt" 2>/dev/null || echo 0)" != "$empty_lines" ]; then
  head -c "$empty_lines" /dev/zero | tr '\0' '\n' > "$dir/empty/e.txt"
fi
if [ ! -s "$dir/every/e122.txt" ]; then
  python3 -c "
import sys
with open(sys.argv[1], 'w') as f:
    f.write(''.join('line %07d has the hit in it somewhere\n' % i for i in range(3_050_000)))
" "$dir/every/e122.txt"
fi

# grep stops at once when its output is /dev/null: every command writes to a pipe.
cd "$dir/empty"
[ "$("$cli" -c -v -j1 . hit)" = "./e.txt:$empty_lines" ] || { echo "wrong count" >&2; exit 1; }
rounds() {
  local runs=$1 name=$2
  shift 2
  for round in 1 2 3; do
    echo "round $round:"
    hyperfine -N --output=pipe -w1 -r "$runs" --export-markdown "$dir/$name.md" "$@" >/dev/null
    cat "$dir/$name.md"
    echo
  done
}
rounds 2 empty "$cli -c -v -j1 . hit" "$cli -c -v . hit" "grep -c -v hit e.txt"

cd "$dir/every"
one=$("$cli" -j1 . hit | sha256sum)
cmds=("$cli -j1 . hit")
for n in "${threads[@]}"; do
  [ "$("$cli" "-j$n" . hit | sha256sum)" = "$one" ] || { echo "-j$n differs from -j1" >&2; exit 1; }
  cmds+=("$cli -j$n . hit" "rg -j$n -n hit e122.txt")
done
rounds 3 every "${cmds[@]}"
