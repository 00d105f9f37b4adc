#!/usr/bin/env bash
# Makes docs/screenshot.png: starts the window under Xvfb on a small sample
# tree, enlarged and showing full paths, runs a search from the File menu and
# grabs the window once the report list shows the hits. Needs xvfb, xdotool and imagemagick (install-deps.sh).
#
# Usage: scripts/screenshot.sh [path/to/trawlex]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-}
if [ -z "$exe" ]; then
  for candidate in "$repo"/build/*/shell/app/trawlex; do
    [ -x "$candidate" ] && exe=$candidate && break
  done
fi
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "screenshot.sh: no trawlex executable found; build first or pass its path" >&2
  exit 2
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
out="$repo/docs/screenshot.png"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tree lies under the window's working directory and the spec names it
# relatively, so the picture shows "src/*.c" and no temporary directory.
mkdir -p "$work/config" "$work/runtime" "$work/home/src/net" "$work/home/src/util"
chmod 700 "$work/runtime"

# A small sample tree to search.
cat > "$work/home/src/ring.c" <<'C'
/* A ring buffer of bytes. */
struct ring { char *buffer; int head, tail, size; };
int ring_put(struct ring *r, char c) { r->buffer[r->head] = c; return 0; }
C
cat > "$work/home/src/net/packet.c" <<'C'
#include "packet.h"
/* Copies the packet into the caller's buffer. */
int packet_read(char *buffer, int len);
static char scratch_buffer[1500];
C
cat > "$work/home/src/util/strbuf.c" <<'C'
/* Growable string buffer. */
void strbuf_grow(struct strbuf *sb, int extra) { sb->buffer = realloc(sb->buffer, extra); }
void strbuf_free(struct strbuf *sb) { free(sb->buffer); }
C
printf 'int main(void) { return 0; }\n' > "$work/home/src/main.c"

cat > "$work/config/trawlex.ini" <<INI
[TX]
OPT_I=1
OPT_S=1
OPT_V=0
OPT_C=0
OPT_L=0
OPT_H=0
OPT_N=1
SUBDIR=1
ONTOP=0
DIR_0=src/*.c
SEARCH_0=buffer

[Window]
LEFT=0
TOP=0
WIDTH=760
HEIGHT=520
FULL_PATHS=1
INI
cd "$work/home"

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export TX_EXE="$exe" TX_OUT="$out"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

xvfb-run -a -s "-screen 0 1024x700x24" bash -euo pipefail -c '
  "$TX_EXE" &
  pid=$!
  wid=
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name "^Trawlex" 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "screenshot.sh: the window did not appear" >&2; kill $pid; exit 1; }
  sleep 1
  xdotool windowfocus --sync "$wid"
  xdotool key --window "$wid" alt+f
  sleep 0.5
  xdotool key --window "$wid" s
  sleep 2
  # Away from the toolbar, so no tip covers the report.
  xdotool mousemove 1000 680
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$TX_OUT"
  kill $pid
  wait $pid 2>/dev/null || true
'
echo "wrote $out"
