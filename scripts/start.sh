#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and starts the window.
# Arguments go to the window unchanged (it ignores them, as it always has).
# Without a display it says so and runs a command-line search of the sources
# instead, so the command still shows the program at work.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

window=build/default/shell/app/trawlex
cli=build/default/cli/trawlex-cli
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$window" ]; then
  exec "$window" "$@"
fi
echo "No display to open the window on; searching the sources with trawlex-cli instead:" >&2
exec "$cli" -r --layout=C 'engine/*.cpp' SearchThread
