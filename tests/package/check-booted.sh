#!/usr/bin/env bash
# The command's package under a booted systemd, as an administrator meets it: a Debian 12 chroot
# with systemd booted by systemd-nspawn, in which a unit started at boot runs booted-test.sh (see
# there: install, services against a loopback VLC server, removal while they run, purge) and
# powers off. The VLC server runs here, on 127.0.0.1, which the container shares. Prints the
# test's trace; skipped (exit 77) without root, debootstrap, systemd-nspawn or VLC, or where
# nspawn cannot boot the container.
# Usage: check-booted.sh SOURCE_DIR BUILD_DIR CPACK
set -euo pipefail
source_dir=$1
build=$(realpath "$2")
cpack=$3
here=$(dirname "$(realpath "$0")")
. "$here/chroots.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (Debian's package systemd-container)"
command -v cvlc >/dev/null || skip "VLC is missing (Debian's package vlc-bin)"
chroot_cache "$build"
chroot_tarball systemd systemd-sysv
work=$(mktemp -d "$chroot_cache/booted.XXXXXX")
chmod 755 "$work"
root=$work/root
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
chroot_unpack "$tarball" "$root"
mkdir -p "$root/root/debs" "$root/root/check"
cp "$work"/out/tarnwick-capture_*.deb "$root/root/debs/"

# A stream that runs for the whole test: a short clip looped, served as nobody, since VLC
# refuses root.
bash "$source_dir/scripts/make-sample.sh" "$work/clip.asf" 6 >/dev/null
chmod 644 "$work/clip.asf"
mkdir "$work/home"
chown nobody "$work/home"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
runuser -u nobody -- env HOME="$work/home" cvlc -I dummy --quiet --loop "$work/clip.asf" \
  --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$port}" >"$work/vlc.log" 2>&1 &
server=$!

install -m 755 "$here/booted-test.sh" "$root/usr/local/sbin/package-boot-test"
cat >"$root/etc/systemd/system/package-boot-test.service" <<EOF
[Unit]
Description=The package test, then power off
After=multi-user.target

[Service]
Type=oneshot
Environment=STREAM=http://127.0.0.1:$port
ExecStart=/usr/local/sbin/package-boot-test
ExecStopPost=/usr/bin/systemctl poweroff --no-block
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/package-boot-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/package-boot-test.service"
# Name resolution for apt inside, as the host has it.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

status=0
timeout 600 systemd-nspawn -D "$root" -b --register=no --keep-unit --console=passive \
  </dev/null >"$work/boot.log" 2>&1 || status=$?
if [ ! -e "$root/root/check/trace" ]; then
  tail -20 "$work/boot.log"
  [ "$status" -ne 124 ] || fail "the booted container did not end within 10 minutes"
  skip "systemd-nspawn could not boot the container here (status $status)"
fi
cat "$root/root/check/trace"
result=$(cat "$root/root/check/result" 2>/dev/null || echo "no result")
[ "$result" = PASS ] || { tail -40 "$work/boot.log"; fail "$result"; }
echo "the package test under the booted systemd passed"
