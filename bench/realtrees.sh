#!/usr/bin/env bash
# Makes the real trees the benchmark runs on, once, under build/bench-real (or
# $1), and prints their two paths:
#   usr    a copy of this machine's /usr/include and /usr/share, names kept
#          (links copied as links, unreadable entries left out);
#   linux  the Linux kernel's source tree from Debian's linux-source-6.1
#          package (about 78,000 files in 5,000 directories), unpacked;
#   linuxbig  that tree again (hard links, no second copy) beside big/, two
#          files of 256 MiB made of its C sources laid end to end in name
#          order: big files that a search cuts into pieces.
# The package is installed the way scripts/install-deps.sh installs, only here:
# the build and the tests never need it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dest=${1:-$repo/build/bench-real}
mkdir -p "$dest"

if [ ! -e "$dest/usr/.done" ]; then
  echo "copying /usr/include and /usr/share to $dest/usr" >&2
  rm -rf "$dest/usr"
  mkdir -p "$dest/usr"
  cp -a /usr/include "$dest/usr/include" 2>/dev/null || true
  cp -a /usr/share "$dest/usr/share" 2>/dev/null || true
  touch "$dest/usr/.done"
fi

if [ ! -e "$dest/linux/.done" ]; then
  package=linux-source-6.1
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq >&2
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$package" >&2
  fi
  tarball=$(ls /usr/src/linux-source-6.1.tar.xz)
  echo "unpacking $tarball to $dest/linux" >&2
  rm -rf "$dest/linux"
  mkdir -p "$dest/linux"
  tar -xJf "$tarball" -C "$dest/linux" --strip-components=1
  touch "$dest/linux/.done"
fi

if [ ! -e "$dest/linuxbig/big/.done" ]; then
  echo "linking $dest/linux into $dest/linuxbig, with two 256 MiB files of its sources" >&2
  rm -rf "$dest/linuxbig"
  mkdir -p "$dest/linuxbig/big"
  cp -al "$dest/linux" "$dest/linuxbig/linux"
  # head ends the cat early: its broken pipe is no failure here.
  (set +o pipefail
   cd "$dest/linux" && find . -name '*.c' -type f -print0 | LC_ALL=C sort -z |
     xargs -0 cat 2>/dev/null | head -c $((512 << 20)) |
     split -b $((256 << 20)) -d --additional-suffix=.c - "$dest/linuxbig/big/sources-")
  touch "$dest/linuxbig/big/.done"
fi

echo "$dest/usr"
echo "$dest/linux"
echo "$dest/linuxbig"
