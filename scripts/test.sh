#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# a clang build that checks the lock annotations, the engine tests again
# under ThreadSanitizer, and every test under
# AddressSanitizer + UndefinedBehaviorSanitizer. Headless: Qt draws offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
# Each test makes its own config and runtime directories; these only keep a
# stray one away from the user's real ones.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"

step() { printf '\n=== %s\n' "$*"; }

step "optimised build"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

step "small benchmark corpus: every tool finds the same lines"
bench/run.sh --check

step "clang: the thread-safety analysis of what the locks guard"
# Compile-time only (the tests run in the other builds); the window is left
# out, the engine, its tests and the command line are built.
cmake --preset clang-tsa
cmake --build --preset clang-tsa -j "$jobs"

step "engine tests under ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --preset tsan -j "$jobs"

step "every test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0"
ctest --preset asan -j "$jobs"

step "Debian package: build and inspect"
deb=$(scripts/package.sh --no-deps | tail -n 1)
# Installing it for real is for CI's throwaway machine only.
install=()
if [ "${CI:-}" = "true" ] && [ "$(id -u)" -eq 0 ]; then
  install=(--install)
fi
packaging/tests/package_test.sh "$deb" "${install[@]}"

step "all tests passed"
