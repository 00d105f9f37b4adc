#!/usr/bin/env bash
# Builds the coverage preset, runs every test in it, and reports which lines and
# functions of the program's own sources the tests reach: a summary per file on
# the terminal, and build/coverage/report/index.html to browse line by line.
# Code that shows as never run is either untested or dead; the tests alone
# decide, so a path only tests reach still counts as reached here. A test that
# runs the program as another user fails in this build (that user cannot write
# the counts); the report is made all the same.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"

cmake --preset coverage
cmake --build --preset coverage -j "$jobs"
# Counts from an earlier run would add to this one's.
find build/coverage -name '*.gcda' -delete
ctest --preset coverage -j "$jobs" || echo "coverage: some tests failed; the report counts what ran" >&2

out=build/coverage/report
mkdir -p "$out"
# The program's sources only: tests, benchmarks and generated files are left out.
filters=(--root . --object-directory build/coverage
  --filter 'engine/' --filter 'cli/' --filter 'report/' --filter 'platform/'
  --filter 'window/' --filter 'shell/'
  --exclude '.*/tests/.*' --exclude '.*_autogen/.*' --exclude 'build/.*')
gcovr "${filters[@]}" -j "$jobs" --print-summary --txt "$out/summary.txt" \
  --html-details "$out/index.html"
cat "$out/summary.txt"
echo "line by line: $out/index.html"
