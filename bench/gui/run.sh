#!/usr/bin/env bash
# Measures how fast rows reach the user, not a test:
#  - the window (offscreen): rows per second at 500,000 and 1,000,000 rows of
#    the N layout, the longest stall of the UI thread's event loop, and peak
#    RSS, with the bytes a row costs over a search of 1,000 rows;
#  - the window's memory given back: the resident set after a search of 39
#    rows, after one of 1,000,000 and 3,000,000 rows, and after the small one
#    again, which is to stay within 1.5 times the first;
#  - the command line against ripgrep on one file where every line is a row,
#    on one thread and on all, the two run in turns so a busy machine slows
#    both alike.
# Medians of TX_GUI_ROUNDS runs (default 3).
#
#   bench/gui/run.sh              builds (Release, build/bench-gui) and measures
#   bench/gui/run.sh --gui-only   the window only
#   bench/gui/run.sh --cli-only   the command line only
#   bench/gui/run.sh --memory     the window's memory given back only
#   bench/gui/run.sh -- ARGS      one run of the window benchmark with ARGS
#                                 (--files N --lines M)
#
# Environment: TX_BUILD_DIR (build directory), TX_PREBUILT=1 (time what is in
# TX_BUILD_DIR without building it, e.g. an older build), TX_GUI_ROUNDS.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TX_BUILD_DIR:-$repo/build/bench-gui}
rounds=${TX_GUI_ROUNDS:-3}
if [[ "${TX_PREBUILT:-0}" != 1 ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target tx_gui_bench trawlex-cli -j"$(nproc)" >/dev/null
fi
gui=$build/bench/gui/tx_gui_bench
cli=$build/cli/trawlex-cli

if [[ "${1:-}" == "--" ]]; then
  shift
  exec "$gui" "$@"
fi
what=${1:-all}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One window run: "rows/s stall-ms peak-kB".
gui_run() {
  /usr/bin/time -f '%M' -o "$tmp/rss" "$gui" --files "$1" --lines "$2" >"$tmp/out"
  awk -v rss="$(cat "$tmp/rss")" '
    /^rows per second/ { rate = $4 }
    /^longest stall/ { stall = $3 }
    END { print rate, stall, rss }' "$tmp/out"
}

if [[ "$what" == all || "$what" == --gui-only || "$what" == --memory ]]; then
  echo "window, memory given back (median of $rounds): a search of 39 rows, a big one, the small one again"
  printf '| big search rows | RSS after 39 rows (MB) | after the big one (MB) | after 39 rows again (MB) | again / first |\n|---|---|---|---|---|\n'
  for lines in 10000 30000; do
    : >"$tmp/mem"
    for ((r = 0; r < rounds; ++r)); do
      "$gui" --memory --files 100 --lines "$lines" >"$tmp/out"
      awk '/^rss small/ { s = $4 } /^rss big/ { b = $4 } /^rss after/ { a = $4 }
        END { print s, b, a, a / s }' "$tmp/out" >>"$tmp/mem"
    done
    col() { awk -v c="$1" '{ print $c }' "$tmp/mem" | median; }
    printf '| %d | %.0f | %.0f | %.0f | %.2f |\n' "$((100 * lines))" "$(echo "$(col 1) / 1024" | bc -l)" \
      "$(echo "$(col 2) / 1024" | bc -l)" "$(echo "$(col 3) / 1024" | bc -l)" "$(col 4)"
  done
  echo
fi

if [[ "$what" == all || "$what" == --gui-only ]]; then
  base=$(gui_run 1 1000 | awk '{ print $3 }')
  echo "window, N layout (median of $rounds; base RSS at 1,000 rows: $((base / 1024)) MB)"
  printf '| rows | rows/s | longest stall (ms) | peak RSS (MB) | bytes a row |\n|---|---|---|---|---|\n'
  for files in 50 100; do
    : >"$tmp/runs"
    for ((r = 0; r < rounds; ++r)); do gui_run "$files" 10000 >>"$tmp/runs"; done
    rate=$(awk '{ print $1 }' "$tmp/runs" | median)
    stall=$(awk '{ print $2 }' "$tmp/runs" | sort -g | tail -1)
    rss=$(awk '{ print $3 }' "$tmp/runs" | median)
    rows=$((files * 10000))
    printf '| %d | %.0f | %s (worst run) | %.0f | %.0f |\n' "$rows" "$rate" "$stall" \
      "$(echo "$rss / 1024" | bc -l)" "$(echo "($rss - $base) * 1024 / $rows" | bc -l)"
  done
fi

if [[ "$what" == all || "$what" == --cli-only ]]; then
  # Four million lines, each one a row.
  mkdir -p "$tmp/tree"
  awk 'BEGIN { for (i = 0; i < 4000000; ++i) printf "line %d holds the needle among some words\n", i }' \
    >"$tmp/tree/rows.txt"
  rows=4000000
  all=$(nproc)
  echo
  echo "command line, one file of $rows lines, every line a row (median of $rounds, in turns)"
  printf '| threads | trawlex-cli rows/s | ripgrep rows/s | ratio |\n|---|---|---|---|\n'
  for j in 1 "$all"; do
    : >"$tmp/tx"
    : >"$tmp/rg"
    for ((r = 0; r < rounds; ++r)); do
      /usr/bin/time -f '%e' -a -o "$tmp/tx" "$cli" -j "$j" "$tmp/tree/" needle >"$tmp/o1"
      /usr/bin/time -f '%e' -a -o "$tmp/rg" rg -uuu -F -n -H --no-heading --color never -j "$j" \
        needle "$tmp/tree/" >"$tmp/o2"
    done
    if ! cmp -s "$tmp/o1" "$tmp/o2"; then echo "(outputs differ)"; fi
    tx=$(median <"$tmp/tx")
    rg=$(median <"$tmp/rg")
    printf '| %d | %.0f | %.0f | %.2f |\n' "$j" "$(echo "$rows / $tx" | bc -l)" \
      "$(echo "$rows / $rg" | bc -l)" "$(echo "$rg / $tx" | bc -l)"
  done
fi
