#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Idempotent; run as root.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-date-time-dev libboost-chrono-dev libboost-locale-dev
  libfreetype-dev libharfbuzz-dev libpng-dev libjpeg-dev liblcms2-dev zlib1g-dev
  libagg-dev libfmt-dev
  libpixman-1-dev clang libclang-rt-14-dev fonts-dejavu-core
  xvfb xauth libx11-dev
  librsvg2-bin icoutils fonts-lato
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xkb-dev libxcb-icccm4-dev libxcb-cursor-dev
  libxcb-xtest0-dev libxkbcommon-dev libxkbcommon-x11-dev libfontconfig-dev xkb-data libx11-data
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
