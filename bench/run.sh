#!/usr/bin/env bash
# Times trawlex-cli against GNU grep and ripgrep on a deterministic corpus, warm
# cache, one thread each, and prints the ratios.
#
#   bench/run.sh             build the corpus if missing, then time everything
#   bench/run.sh readsize    time the line reader alone at several read sizes
#
# Environment: TX_BENCH_DIR (corpus, default build/bench-corpus), TX_CLI (the
# trawlex-cli to time, default build/default/cli/trawlex-cli, built if missing),
# TX_BENCH_RUNS (hyperfine runs per command, default 5).
#
# All three tools read the same bytes: binary files are searched as text, hidden
# files are read and ignore files are not honoured. Each command's output goes
# through `wc -l`, so no tool can stop early on an output of /dev/null and the
# line counts can be checked against each other. rg maps a single big file into
# memory rather than reading it; it is also timed with --no-mmap, which reads
# through a buffer as trawlex-cli and grep do.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
corpus=${TX_BENCH_DIR:-$repo/build/bench-corpus}
tools=$repo/build/bench-tools
runs=${TX_BENCH_RUNS:-5}
rare=perturbation
often=quota

for tool in hyperfine rg grep python3 g++; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 2; }
done
mkdir -p "$tools"

cli=${TX_CLI:-$repo/build/default/cli/trawlex-cli}
if [ ! -x "$cli" ]; then
  if [ -n "${TX_CLI:-}" ]; then echo "TX_CLI=$TX_CLI is not an executable" >&2; exit 2; fi
  echo "building trawlex-cli in build/default" >&2
  cmake --preset default -S "$repo" >/dev/null
  cmake --build "$repo/build/default" --target trawlex-cli >/dev/null
fi

# The corpus, rebuilt whenever its generator changes.
stamp=$(sha256sum "$here/gencorpus.cpp" | cut -c1-16)
if [ "$(cat "$corpus/.stamp" 2>/dev/null || true)" != "$stamp" ]; then
  echo "building the corpus in $corpus" >&2
  g++ -O2 -std=c++20 -o "$tools/gencorpus" "$here/gencorpus.cpp"
  rm -rf "$corpus/tree" "$corpus/big"
  "$tools/gencorpus" "$corpus" >/dev/null
  echo "$stamp" > "$corpus/.stamp"
fi

if [ "${1:-}" = readsize ]; then
  build=$(dirname "$(dirname "$cli")")
  g++ -O2 -std=c++20 -I"$repo" -o "$tools/scanbench" "$here/scanbench.cpp" \
    "$build/engine/libtx_engine.a" "$build/report/libtx_report.a" \
    "$build/platform/libtx_platform.a" -lpthread
  for s in "$rare" "$often"; do
    echo "== $s on big.txt"
    "$tools/scanbench" "$corpus/big/big.txt" "$s" 3000 6000 16384 32768 65536 98304 131072 262144
  done
  exit 0
fi

tree=$corpus/tree
big=$corpus/big/big.txt
results=$tools/results
mkdir -p "$results"

# name, trawlex-cli command, grep command, rg command
declare -a cases=(
  "tree-rare|$cli -r --layout=N '$tree/*.*' $rare|grep -rF -a $rare '$tree'|rg -F -uuu -a -j1 --no-messages $rare '$tree'"
  "tree-often|$cli -r --layout=N '$tree/*.*' $often|grep -rF -a $often '$tree'|rg -F -uuu -a -j1 --no-messages $often '$tree'"
  "big-rare|$cli --layout=N '$big' $rare|grep -F -a $rare '$big'|rg -F -uuu -a -j1 --no-messages $rare '$big'"
  "big-often|$cli --layout=N '$big' $often|grep -F -a $often '$big'|rg -F -uuu -a -j1 --no-messages $often '$big'"
)

summary=()
for entry in "${cases[@]}"; do
  IFS='|' read -r name tx gr rg <<<"$entry"
  # The same lines found by all three, or the timing means nothing.
  counts=$(for c in "$tx" "$gr" "$rg"; do bash -c "$c | wc -l"; done | tr '\n' ' ')
  read -r ctx cgr crg <<<"$counts"
  if [ "$ctx" != "$cgr" ] || [ "$ctx" != "$crg" ]; then
    echo "$name: line counts differ: trawlex $ctx, grep $cgr, rg $crg" >&2
  fi
  json=$results/$name.json
  hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$json" \
    -n trawlex-cli "$tx | wc -l" -n grep "$gr | wc -l" -n rg "$rg | wc -l" \
    -n rg-no-mmap "${rg/rg -F/rg --no-mmap -F} | wc -l" >&2
  summary+=("$(python3 - "$json" "$name" "$ctx" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, g, q, m = (r[k]["mean"] for k in ("trawlex-cli", "grep", "rg", "rg-no-mmap"))
print(f"{sys.argv[2]:<11} {sys.argv[3]:>7} lines  trawlex {t*1e3:6.1f} ms  grep {g*1e3:6.1f}"
      f"  rg {q*1e3:6.1f}  rg --no-mmap {m*1e3:6.1f}   trawlex/grep {t/g:4.2f}"
      f"  trawlex/rg {t/q:4.2f}  trawlex/rg-no-mmap {t/m:4.2f}")
EOF
)")
done

echo
echo "warm cache, one thread, mean of $runs runs (JSON in $results)"
printf '%s\n' "${summary[@]}"
