#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# benchmark need and this machine lacks. Safe to run again: it installs
# nothing that is already there.
set -euo pipefail

# git is also the oracle of the ignore-file tests (git init, git check-ignore).
packages=(
  build-essential cmake ninja-build pkg-config git
  clang
  libre2-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev libxkbcommon-dev
  libgtest-dev libgmock-dev googletest libxxhash-dev
  xvfb xauth x11-utils imagemagick xdotool libx11-dev
  hyperfine ripgrep grep ugrep time util-linux python3
  dpkg-dev librsvg2-bin lintian appstream desktop-file-utils man-db
  gcovr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
