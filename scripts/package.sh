#!/usr/bin/env bash
# Builds the Debian package: an optimised build without tests in
# build/package, with Debian's hardening flags, packed by CPack. Prints the
# path of the .deb as its last line.
#
# Usage: scripts/package.sh [--no-deps]   (--no-deps: skip install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ "${1:-}" != "--no-deps" ]; then
  scripts/install-deps.sh >&2
fi

build=$repo/build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

{
  cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DTX_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
  cmake --build "$build" -j "$jobs"
  rm -f "$build"/trawlex_*.deb
  (cd "$build" && cpack -G DEB)
} >&2

deb=$(ls "$build"/trawlex_*.deb)
echo "$deb"
