#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, testing and benchmarking need.
# Run as root. Only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libmpg123-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev libsoundtouch-dev librubberband-dev
  xvfb xauth fonts-dejavu-core jackd2 jack-capture lame xdotool imagemagick x11-xkb-utils openbox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
