#!/usr/bin/env bash
# Builds and runs the GUI benchmark: a search with about 500,000 matching lines
# through the real window (offscreen), printing rows per second and the longest
# stall of the UI thread. Extra arguments go to the benchmark (--files, --lines).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TX_BUILD_DIR:-$repo/build/bench-gui}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tx_gui_bench -j"$(nproc)" >/dev/null
exec "$build/bench/gui/tx_gui_bench" "$@"
