#!/usr/bin/env bash
# Times trawlex-cli at 1, 2, 4, 8 and all threads against GNU grep, ripgrep and
# ugrep on a deterministic corpus, warm cache, and prints a Markdown table of
# medians, ratios to ripgrep on all threads and peak RSS (bench/scaling.py does
# the timing; see there for how).
#
#   bench/run.sh             build the corpus if missing, time everything and
#                            write the table to docs/bench.md (some minutes)
#   bench/run.sh --quick     the same on a small corpus, one short round, no
#                            docs/bench.md: a smoke run of some seconds
#   bench/run.sh --check     on the small corpus, only check that all tools
#                            find the same lines and trawlex-cli prints the same
#                            on every thread count (seconds; scripts/test.sh)
#   bench/run.sh readsize    time the line reader alone at several read sizes
#   bench/run.sh --real      only the real trees (bench/realtrees.sh makes
#                            them; bench/realtrees.py times them): trawlex-cli
#                            beside rg at 1, 2, 4, 8 and all threads, rare and
#                            common needle, and -C2 on the kernel tree, on
#                            it with two 256 MiB files and on those alone, on
#                            a machine idle and busy; then
#                            regular expressions on the kernel tree beside rg
#                            and ugrep -E (bench/regex.py), and with
#                            TX_BASE_CLI the fixed strings beside that build;
#                            and --ignore-files beside itself without and
#                            beside rg on git work trees of the kernel tree
#                            (bench/ignore.py)
#
# The full run does both tables and writes them to docs/bench.md.
#
# Environment: TX_CLI (the trawlex-cli to time, default
# build/default/cli/trawlex-cli, built if missing; a build that takes no -j is
# timed on one thread), TX_BASE_CLI (a second build to time on one thread
# beside it, e.g. the one of main), TX_BENCH_DIR (corpus, default
# build/bench-corpus or build/bench-corpus-quick), TX_BENCH_OUT (where the
# table goes, default docs/bench.md), TX_BENCH_ROUNDS, TX_BENCH_RUNS,
# TX_BENCH_WARMUP (rounds over all cases, hyperfine runs and warm-up runs per
# command in each; default 3, 2, 1), TX_BENCH_REGEX_ROUNDS (the regex table's
# rounds, default 5: ten runs a command).
#
# The corpus takes about 2.9 GB of disk (1.1 GB tree, 300,000 tiny files, one
# 512 MiB file) and is built once under build/, rebuilt when gencorpus.cpp
# changes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
tools=$repo/build/bench-tools

mode=full
case "${1:-}" in
  "") ;;
  --quick) mode=quick ;;
  --check) mode=check ;;
  readsize) mode=readsize ;;
  --real) mode=real ;;
  *) echo "usage: bench/run.sh [--quick | --check | --real | readsize]" >&2; exit 2 ;;
esac

for tool in hyperfine rg grep ugrep python3 g++; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }
mkdir -p "$tools"

cli=${TX_CLI:-$repo/build/default/cli/trawlex-cli}
if [ ! -x "$cli" ]; then
  if [ -n "${TX_CLI:-}" ]; then echo "TX_CLI=$TX_CLI is not an executable" >&2; exit 2; fi
  echo "building trawlex-cli in build/default" >&2
  cmake --preset default -S "$repo" >/dev/null
  cmake --build "$repo/build/default" --target trawlex-cli >/dev/null
fi
cli=$(realpath "$cli")
base=${TX_BASE_CLI:-}
if [ -n "$base" ]; then
  [ -x "$base" ] || { echo "TX_BASE_CLI=$base is not an executable" >&2; exit 2; }
  base=$(realpath "$base")
fi

rounds=${TX_BENCH_ROUNDS:-3}
runs=${TX_BENCH_RUNS:-2}
warmup=${TX_BENCH_WARMUP:-1}
real_table() {
  mapfile -t trees < <("$here/realtrees.sh")
  python3 "$here/realtrees.py" --cli "$cli" --results "$tools/results-real" \
    --tree "copy of /usr/include + /usr/share=${trees[0]}" \
    --tree "Linux 6.1 source (linux-source-6.1)=${trees[1]}" \
    --options-tree "Linux 6.1 source and two 256 MiB files of its C sources=${trees[2]}" \
    --options-tree "Linux 6.1 C sources in two 256 MiB files, alone=${trees[2]}/big" \
    --rounds "$rounds" --runs "$runs" --warmup "$warmup" --out "$1"
  # Ignore files, beside rg, on work trees made of hard links to the kernel tree.
  python3 "$here/ignore.py" --cli "$cli" --linux "${trees[1]}" --work "$repo/build/bench-ignore" \
    --rounds "$rounds" --runs "$runs" --warmup "$warmup" --out "$tools/ignore.md"
  { echo; cat "$tools/ignore.md"; } >> "$1"
}
# Regular expressions on the kernel tree beside rg and ugrep, and the fixed
# strings beside the baseline build (TX_BASE_CLI), when one is given.
regex_table() {
  mapfile -t trees < <("$here/realtrees.sh")
  python3 "$here/regex.py" --cli "$cli" --base-cli "$base" --tree "${trees[1]}" \
    --fixed-tree "usr=${trees[0]}" --fixed-tree "Linux=${trees[1]}" \
    --results "$tools/results-regex" --rounds "${TX_BENCH_REGEX_ROUNDS:-5}" --runs "$runs" \
    --warmup "$warmup" --out "$1"
}
if [ "$mode" = real ]; then
  real_table "$tools/real.md"
  regex_table "$tools/regex.md"
  exit 0
fi

# The corpus, rebuilt whenever its generator changes.
if [ "$mode" = quick ] || [ "$mode" = check ]; then
  corpus=${TX_BENCH_DIR:-$repo/build/bench-corpus-quick}
  genflags=(--quick)
else
  corpus=${TX_BENCH_DIR:-$repo/build/bench-corpus}
  genflags=()
fi
stamp=$(sha256sum "$here/gencorpus.cpp" | cut -c1-16)
if [ "$(cat "$corpus/.stamp" 2>/dev/null || true)" != "$stamp" ]; then
  echo "building the corpus in $corpus" >&2
  g++ -O2 -std=c++20 -o "$tools/gencorpus" "$here/gencorpus.cpp"
  rm -rf "$corpus/tree" "$corpus/tiny" "$corpus/big"
  "$tools/gencorpus" "${genflags[@]}" "$corpus" >/dev/null
  echo "$stamp" > "$corpus/.stamp"
fi

if [ "$mode" = readsize ]; then
  build=$(dirname "$(dirname "$cli")")
  # Every archive the build makes now (not an old one left by a moved folder),
  # in a group: the linker takes from them only what the line reader needs,
  # wherever the layering has put it.
  mapfile -t libs < <(ninja -C "$build" -t targets all |
    sed -n "s|^\([^:]*/libtx_[^:/]*\.a\): .*|$build/\1|p" | sort)
  g++ -O2 -std=c++20 -I"$repo" -o "$tools/scanbench" "$here/scanbench.cpp" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -lpthread
  for s in perturbation quota; do
    echo "== $s on big.txt"
    "$tools/scanbench" "$corpus/big/big.txt" "$s" 3000 6000 16384 32768 65536 98304 131072 262144
  done
  exit 0
fi

if [ "$mode" = check ]; then
  exec python3 "$here/scaling.py" --cli "$cli" --base-cli "$base" --corpus "$corpus" \
    --results "$tools/results-quick" --check-only
fi
if [ "$mode" = quick ]; then
  exec python3 "$here/scaling.py" --cli "$cli" --base-cli "$base" --corpus "$corpus" \
    --results "$tools/results-quick" --rounds 1 --runs 2 --warmup 0
fi
python3 "$here/scaling.py" --cli "$cli" --base-cli "$base" --corpus "$corpus" \
  --results "$tools/results" --out "$tools/corpus.md" \
  --rounds "$rounds" --runs "$runs" --warmup "$warmup"
real_table "$tools/real.md"
regex_table "$tools/regex.md"
{ cat "$tools/corpus.md"; echo; cat "$tools/real.md"; echo; cat "$tools/regex.md"; } \
  > "${TX_BENCH_OUT:-$repo/docs/bench.md}"
