#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the program need and is not
# there yet. Quick when everything is installed; uses sudo when not run as root; waits for another
# package manager that holds the package lock.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libturbojpeg0-dev libpng-dev
  xvfb xdotool x11-utils xclip libx11-dev
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  vlc-bin vlc-plugin-base
  python3
  dpkg-dev appstream desktop-file-utils groff-base lintian
  systemd debootstrap systemd-container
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

# Another apt or dpkg (an unattended upgrade, a software centre, a second set-up) may hold the
# package locks for a while: wait for them, up to lock_minutes, rather than fail. apt-get waits for
# dpkg's lock itself when given a timeout; the lists' lock (apt-get update) it does not wait for,
# so a run that failed on a lock is tried again.
lock_minutes=${TARNWICK_APT_LOCK_MINUTES:-10}
deadline=$((SECONDS + lock_minutes * 60))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {
  local said=
  until "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) \
    "$@" 2>"$errors"; do
    if ! grep -qiE 'could not get lock|unable to lock|unable to acquire' "$errors"; then
      cat "$errors" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      cat "$errors" >&2
      echo "Another package manager still holds the lock after $lock_minutes minutes;" \
        "try again when it has finished." >&2
      return 1
    fi
    [ -n "$said" ] || echo "Another package manager holds the lock: waiting for it" \
      "(up to $lock_minutes minutes in all)..." >&2
    said=1
    sleep 5
  done
  cat "$errors" >&2
}

apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
