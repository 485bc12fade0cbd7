#!/usr/bin/env bash
# The README's container image, its file system built in a chroot as its Containerfile says (a
# minimal Debian 12 standing in for debian:bookworm-slim, since no container engine runs here):
# the COPY and RUN steps as written, the folder of WORKDIR made as the engine makes it, then the
# ENTRYPOINT run as the USER in that folder, with no volume. It must take a picture there. Then
# what the command's package brought: the installed size and the packages, and no Qt, GL or
# Mesa unless the command links Qt. Skipped (exit 77) without root or debootstrap.
# Usage: check-container.sh SOURCE_DIR BUILD_DIR CPACK
set -euo pipefail
source_dir=$1
build=$(realpath "$2")
cpack=$3
. "$(dirname "$0")/chroots.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

chroot_cache "$build"
chroot_tarball minbase
work=$(mktemp -d "$chroot_cache/container.XXXXXX")
root=$work/root
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The build context: the repository, with the package where the recipe looks for it.
(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
context=$work/context
mkdir -p "$context/build"
cp "$work"/out/*.deb "$context/build/"

# The Containerfile: the indented block under "# Containerfile" in the README, its lines joined
# where they end in a backslash.
recipe=$(awk '/^    # Containerfile$/ {on = 1; next} on && !/^    / {exit} on {print substr($0, 5)}' \
  "$source_dir/README.md" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta')
[ -n "$recipe" ] || fail "the README has no Containerfile"
echo "$recipe"

chroot_unpack "$tarball" "$root"
user=root
workdir=/
entrypoint=
while IFS= read -r line; do
  instruction=${line%% *}
  argument=${line#* }
  case $instruction in
  FROM) [ "$argument" = debian:bookworm-slim ] || fail "the image is not made from Debian 12: $line" ;;
  COPY)
    read -r -a parts <<<"$argument"
    [ ${#parts[@]} -eq 2 ] || fail "a COPY of other than one file: $line"
    [ -f "$context/${parts[0]}" ] || fail "the build context has no ${parts[0]} (cpack made $(ls "$work/out"))"
    mkdir -p "$root/${parts[1]}"
    cp "$context/${parts[0]}" "$root/${parts[1]}"
    ;;
  RUN)
    chroot "$root" /bin/sh -c "DEBIAN_FRONTEND=noninteractive; export DEBIAN_FRONTEND; $argument" \
      >"$work/run.log" 2>&1 || { tail -20 "$work/run.log"; fail "RUN failed: $argument"; }
    ;;
  USER) user=$argument ;;
  WORKDIR)
    workdir=$argument
    # As the engine does: made, by root, where missing.
    mkdir -p "$root/$workdir"
    ;;
  ENTRYPOINT) entrypoint=$argument ;;
  "") ;;
  *) fail "an instruction this test does not know: $line" ;;
  esac
done <<<"$recipe"
[ -n "$entrypoint" ] || fail "the recipe has no ENTRYPOINT"
mapfile -t command_line < <(python3 -c 'import json, sys; print("\n".join(json.loads(sys.argv[1])))' \
  "$entrypoint")

bash "$source_dir/scripts/make-sample.sh" "$root/sample.asf" 2 >/dev/null
chmod 644 "$root/sample.asf"
mount -t proc proc "$root/proc"
uid=$(chroot "$root" id -u "$user")
status=0
chroot --userspec="$uid:$(chroot "$root" id -g "$user")" "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' \
  sh "$workdir" "${command_line[@]}" --frames 1 /sample.asf door.bmp >"$work/out.log" 2>&1 || status=$?
cat "$work/out.log"
[ "$status" -eq 0 ] || fail "the entrypoint as $user in $workdir ended with status $status"
picture=$root/$workdir/door.bmp
[ -s "$picture" ] || fail "no picture in $workdir"
[ "$(head -c 2 "$picture")" = BM ] || fail "$workdir/door.bmp is no bitmap"
[ "$(stat -c %u "$picture")" = "$uid" ] || fail "the picture does not belong to $user"
[ ! -s "$work/out.log" ] || echo "note: the entrypoint's --quiet capture wrote the lines above"
echo "the image took a picture as $user in $workdir: $(stat -c %s "$picture") bytes"

# What the package brought into the image, beside the minimal system.
chroot "$root" dpkg-query -W -f '${Package} ${Installed-Size}\n' | sort >"$work/after"
tar -xOf "$tarball" ./var/lib/dpkg/status | sed -n 's/^Package: //p' | sort >"$work/before"
added=$(join -v1 "$work/after" "$work/before")
echo "the command's package brought $(wc -l <<<"$added") packages," \
  "$(awk '{s += $2} END {printf "%.1f", s / 1024}' <<<"$added") MB installed"
links=$(chroot "$root" ldd /usr/bin/tarnwick-capture)
# What only the dialog needs: Qt and, through it, OpenGL, Mesa and LLVM. (FFmpeg's libraries bring
# a few X11 client libraries of their own, for hardware decoding.)
desktop='^(libqt6|libgl1|libglx|libegl|libllvm|mesa)'
if grep -qi 'libQt6' <<<"$links"; then
  echo "note: the command links Qt, so the image holds it: $(grep -ciE "$desktop" <<<"$added") such packages"
else
  ! grep -qiE "$desktop" <<<"$added" ||
    fail "the image holds Qt, GL or Mesa that the command does not link: $(grep -iE "$desktop" <<<"$added" | cut -d' ' -f1)"
  echo "the command links no Qt, and the image holds no Qt, GL or Mesa"
fi
