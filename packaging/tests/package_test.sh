#!/usr/bin/env bash
# Checks a built trawlex .deb: the files it must hold, the validators of its
# desktop entry, metainfo and manual pages, and lintian (no error allowed).
# With --install (CI, as root, on a throwaway machine) it also installs the
# package with apt, runs both programs from /usr/bin and removes it again.
#
# Usage: package_test.sh path/to/trawlex_VERSION_ARCH.deb [--install]
set -euo pipefail

deb=$(realpath "$1")
install=${2:-}
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Files present.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/list"
expected=(
  /usr/bin/trawlex
  /usr/bin/trawlex-cli
  /usr/share/applications/org.trawlex.trawlex.desktop
  /usr/share/metainfo/org.trawlex.trawlex.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/trawlex.svg
  /usr/share/man/man1/trawlex.1.gz
  /usr/share/man/man1/trawlex-cli.1.gz
  /usr/share/bash-completion/completions/trawlex-cli
  /usr/share/trawlex/TX.HLP
  /usr/share/doc/trawlex/copyright
  /usr/share/doc/trawlex/changelog.gz
)
for size in 16 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/trawlex.png")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/list" || fail "missing $f"
done
# Every file belongs to root and no file is writable by others.
if dpkg-deb -c "$deb" | awk '$2 != "root/root" || $1 ~ /^.{8}w/' | grep .; then
  fail "files not owned by root or writable by others"
fi

dpkg-deb -x "$deb" "$work/root"
root=$work/root

# Each icon has the size its directory says.
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/trawlex.png
  [ -f "$png" ] || continue
  # Width and height: big-endian words at bytes 16 and 20 of the IHDR chunk.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done

# The programs in the package run: version and a search of the package's own tree.
"$root/usr/bin/trawlex-cli" --version | grep -qx 'trawlex-cli [0-9.]*' ||
  fail "trawlex-cli --version"
out=$("$root/usr/bin/trawlex-cli" -r -l "$root/usr/share/*.HLP" 'Trawlex' || true)
grep -qx "$root/usr/share/trawlex/TX.HLP" <<<"$out" ||
  fail "trawlex-cli from the package finds nothing: $out"

# Validators, where installed.
run_validator() {
  local name=$1
  shift
  if ! command -v "$name" >/dev/null; then
    echo "($name not installed: skipped)"
    return
  fi
  echo "--- $name"
  "$name" "$@" || fail "$name $*"
}
run_validator desktop-file-validate "$root/usr/share/applications/org.trawlex.trawlex.desktop"
run_validator appstreamcli validate --no-net "$root/usr/share/metainfo/org.trawlex.trawlex.metainfo.xml"
if command -v man >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $(basename "$page"): $warnings"
  done
fi
if command -v lintian >/dev/null; then
  echo "--- lintian"
  lintian --display-info "$deb" 2>&1 | { grep -v 'running with root privileges' || true; } >"$work/lintian"
  cat "$work/lintian"
  if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
else
  echo "(lintian not installed: skipped)"
fi

if [ "$install" = "--install" ]; then
  if dpkg-query -W -f='${Status}' trawlex 2>/dev/null | grep -q 'install ok installed'; then
    echo "(trawlex is installed already: the install test is skipped, so as not to remove it)"
  else
    echo "--- apt install"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt" 2>&1 ||
      { cat "$work/apt"; fail "apt install"; }
    /usr/bin/trawlex-cli --version >/dev/null || fail "installed trawlex-cli does not run"
    man -w trawlex-cli >/dev/null 2>&1 || ! command -v man >/dev/null || fail "man trawlex-cli"
    # The window runs until it is closed: still running after two seconds is a pass.
    status=0
    XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen timeout 2 /usr/bin/trawlex >/dev/null 2>&1 ||
      status=$?
    [ "$status" -eq 124 ] || fail "installed trawlex ended with status $status"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq trawlex >/dev/null 2>&1 ||
      fail "apt remove"
  fi
fi

if ((failed)); then exit 1; fi
echo "package: all checks passed ($(basename "$deb"))"
