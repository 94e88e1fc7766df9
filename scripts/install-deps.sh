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
  pipewire pipewire-bin wireplumber pipewire-alsa dbus-daemon
)

# pipewire-alsa brings PipeWire's ALSA plug-in, which the PipeWire end-to-end test points ALSA at for
# the application alone. Its configuration would make PipeWire ALSA's "default" device, and add a
# "pipewire" device, for every program on the machine, and so change the devices that the other
# tests find: it is left out.
alsa_excludes=()
for conf in 50-pipewire.conf 99-pipewire-default.conf; do
  for dir in /usr/share/alsa/alsa.conf.d /etc/alsa/conf.d; do
    alsa_excludes+=(-o "DPkg::Options::=--path-exclude=$dir/$conf")
  done
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${alsa_excludes[@]}" "${missing[@]}"
fi
