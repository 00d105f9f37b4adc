#!/usr/bin/env bash
# Times one big file searched on several threads beside one thread, where
# the file is read in pieces: a 2 GiB sparse file (a line with the string,
# then zeros with no line feed to its end), a 1 GiB line without the string,
# a 122 MB file with a row on every line, and 256 MiB of eight long lines
# searched for a rare expression with a literal (-E '[A-Z]+_RESUME', one hit
# deep in the fifth line). Warm cache.
#
#   bench/longline.sh [CLI ...]        env: ROUNDS (10), THREADS ("1 2 4 <all>"),
#                                           CASES (the files, default all)
#
# Each CLI (default: build/default/cli/trawlex-cli; give two to set builds
# side by side) must print on every thread count the bytes it prints on one.
# The machine may be shared: every command runs once a round, all of them in
# turn, for ROUNDS rounds, so a busy moment falls on all of them; the table
# gives each command's median wall time and its ratio to the same CLI's first
# thread count (-j1 by default) on the same file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
[ $# -gt 0 ] || set -- "$repo/build/default/cli/trawlex-cli"
clis=()
for c in "$@"; do clis+=("$(realpath "$c")"); done
rounds=${ROUNDS:-10}
read -r -a threads <<< "${THREADS:-1 2 4 $(nproc)}"
dir=$repo/build/bench-longline
mkdir -p "$dir"

if [ ! -s "$dir/sparse.bin" ]; then
  printf 'the needle here\n' > "$dir/sparse.bin"
  truncate -s 2G "$dir/sparse.bin"
fi
if [ ! -s "$dir/line.bin" ]; then
  python3 -c "
import sys
with open(sys.argv[1], 'wb') as f:
    for _ in range(1024):
        f.write(b'abcdefghij' * 104858)
    f.write(b'\n')
" "$dir/line.bin"
fi
if [ ! -s "$dir/every.txt" ]; then
  python3 -c "
import sys
with open(sys.argv[1], 'w') as f:
    f.write(''.join('line %07d has the hit in it somewhere\n' % i for i in range(3_050_000)))
" "$dir/every.txt"
fi

if [ ! -s "$dir/regex.txt" ]; then
  python3 -c "
import sys
line = b'lore ipsum dolor sit amet, PM_SUSPEND and resumed ' * 659000
with open(sys.argv[1], 'wb') as f:
    for k in range(8):
        if k == 4:
            f.write(line[:30000000] + b' PM_RESUME ' + line[30000000:])
        else:
            f.write(line)
        f.write(b'\\n')
" "$dir/regex.txt"
fi

all=("sparse.bin needle" "line.bin needle" "every.txt hit" "regex.txt -E [A-Z]+_RESUME")
cases=()
for c in "${all[@]}"; do
  case " ${CASES:-${c%% *}} " in *" ${c%% *} "*) cases+=("$c") ;; esac
done
cd "$dir"
for cli in "${clis[@]}"; do
  for c in "${cases[@]}"; do
    read -r -a args <<< "$c"
    # No row is exit status 1, as grep's.
    one=$("$cli" -j1 "${args[@]}" | sha256sum || true)
    for n in "${threads[@]}"; do
      [ "$("$cli" "-j$n" "${args[@]}" | sha256sum || true)" = "$one" ] ||
        { echo "$cli -j$n ${args[0]} differs from -j1" >&2; exit 1; }
    done
  done
done

# grep-like tools may stop early when their output is /dev/null: a pipe.
cmds=()
for c in "${cases[@]}"; do
  for cli in "${clis[@]}"; do
    for n in "${threads[@]}"; do cmds+=("$cli -j$n $c"); done
  done
done
for r in $(seq "$rounds"); do
  hyperfine -N -i --output=pipe -w0 -r1 --style none --export-json "$dir/round$r.json" \
    "${cmds[@]}" > /dev/null 2>&1
done

python3 - "$dir" "$rounds" "${#threads[@]}" "$repo" <<'EOF'
import json, os, statistics, sys
d, rounds, per, repo = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
times = {}
order = []
for r in range(1, rounds + 1):
    for res in json.load(open(os.path.join(d, "round%d.json" % r)))["results"]:
        if res["command"] not in times:
            order.append(res["command"])
        times.setdefault(res["command"], []).append(res["times"][0])
print("| command | median s | min s | max s | / first -j |")
print("|---|---:|---:|---:|---:|")
for i, cmd in enumerate(order):
    base = statistics.median(times[order[i - i % per]])
    t = times[cmd]
    med = statistics.median(t)
    words = cmd.split()
    shown = " ".join([os.path.relpath(words[0], repo)] + words[1:])
    print("| %s | %.3f | %.3f | %.3f | %.2f |" % (shown, med, min(t), max(t), med / base))
EOF
