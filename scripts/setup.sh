#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the program need and is not
# there yet. Quick when everything is installed; uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libturbojpeg0-dev libspng-dev libpng-dev
  xvfb xdotool x11-utils xclip libx11-dev
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  vlc-bin vlc-plugin-base
  python3
  dpkg-dev appstream desktop-file-utils groff-base
  systemd
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
