#!/usr/bin/env bash
# Replace in files beside `sed -i` followed by `sync`, on a copy of a real
# tree: the first 10,000 C files (in name order) of the Linux source tree that
# hold "void" (about 100,000 occurrences), each replaced by "VOID_". Both run
# on fresh copies of the same files, interleaved, ROUNDS times (default 3);
# the table gives each run and the median, and the two results are compared
# byte for byte.
#
#   bench/replace.sh [ROUNDS]
#
# Our side is the rewrite the window's Replace Checked runs (bench/replacebench
# drives it without the window): every file flushed to disk before it is
# renamed, its original kept for undo and flushed too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
rounds=${1:-3}
build=${TX_BUILD:-$repo/build/default}
trees=$("$here/realtrees.sh" | head -n 2)
linux=$(echo "$trees" | grep '/linux$' || true)
[ -n "$linux" ] || linux=$repo/build/bench-real/linux

work=$(mktemp -d "${TMPDIR:-/tmp}/tx-replace-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tools=$work/tools
mkdir -p "$tools"

mapfile -t libs < <(ninja -C "$build" -t targets all |
  sed -n "s|^\([^:]*/libtx_[^:/]*\.a\): .*|$build/\1|p" | sort)
g++ -O2 -std=c++20 -I"$repo" -o "$tools/replacebench" "$here/replacebench.cpp" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group -lxxhash -lpthread

# The file list, relative to the tree.
(cd "$linux" && grep -rlF --include='*.[ch]' void . | sort > "$work/all" || true)
head -n 10000 "$work/all" > "$work/rel"
mkdir -p "$work/pristine"
(cd "$linux" && tr '\n' '\0' < "$work/rel" | xargs -0 cp --parents -t "$work/pristine")
occurrences=$(cd "$work/pristine" && tr '\n' '\0' < "$work/rel" | xargs -0 grep -oF void | wc -l)
echo "files: $(wc -l < "$work/rel"), occurrences of \"void\": $occurrences"

fresh() {
  rm -rf "$work/copy" "$work/store"
  cp -a "$work/pristine" "$work/copy"
  sed "s|^\.|$work/copy|" "$work/rel" > "$work/list"
  sync
}

seconds() { python3 -c 'import sys,time; print(f"{time.time():.3f}")'; }

sed_times=()
tx_times=()
for round in $(seq 1 "$rounds"); do
  fresh
  t0=$(seconds)
  tr '\n' '\0' < "$work/list" | xargs -0 sed -i 's/void/VOID_/g'
  sync
  t1=$(seconds)
  sed_times+=("$(python3 -c "print(f'{$t1-$t0:.2f}')")")
  (cd "$work/copy" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$work/sed.sum"

  fresh
  read -r s files occ < <("$tools/replacebench" "$work/list" void VOID_ "$work/store")
  tx_times+=("$s")
  (cd "$work/copy" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$work/tx.sum"
  if ! cmp -s "$work/sed.sum" "$work/tx.sum"; then
    echo "round $round: the results differ" >&2
    exit 1
  fi
  echo "round $round: sed -i + sync ${sed_times[-1]} s, trawlex ${s} s ($files files, $occ occurrences)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms=$(median "${sed_times[@]}")
mt=$(median "${tx_times[@]}")
echo
echo "| Tool | Runs (s) | Median (s) | Ratio to sed |"
echo "|---|---|---|---|"
echo "| sed -i + sync | ${sed_times[*]} | $ms | 1.00 |"
echo "| trawlex replace | ${tx_times[*]} | $mt | $(python3 -c "print(f'{$mt/$ms:.2f}')") |"
