#!/usr/bin/env bash
# Builds the Debian package with CPack from the build folder given, and installs the project
# with cmake --install; checks that both hold the two programs, the manual page, the desktop
# entry, the theme icons and the metainfo, that the desktop's validators accept the entry and the
# metainfo, and that the package's version and dependencies are the ones the build knows.
# Usage: check-package.sh BUILD_DIR CPACK CMAKE
set -euo pipefail
build=$1
cpack=$2
cmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

files=(
  usr/bin/Tarnwick
  usr/bin/tarnwick-capture
  usr/share/man/man1/tarnwick-capture.1.gz
  usr/share/applications/Tarnwick.desktop
  usr/share/metainfo/Tarnwick.metainfo.xml
)
for size in 16 32 48 64 128 256; do
  files+=("usr/share/icons/hicolor/${size}x${size}/apps/Tarnwick.png")
done

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb")
for file in "${files[@]}"; do
  grep -qE " \./$file\$" <<<"$listing" || fail "the package lacks /$file"
done
grep -qE '^-rwxr-xr-x .* \./usr/bin/tarnwick-capture$' <<<"$listing" ||
  fail "tarnwick-capture is not executable in the package"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/Tarnwick.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/Tarnwick.metainfo.xml" ||
  fail "appstreamcli validate"
grep -qx 'Icon=Tarnwick' "$root/usr/share/applications/Tarnwick.desktop" ||
  fail "the desktop entry names no theme icon"
! grep -q 'MFC' "$root/usr/share/applications/Tarnwick.desktop" ||
  fail "the desktop entry speaks of the framework, not of what the program does"

for size in 16 48 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/Tarnwick.png
  signature=$(od -An -tx1 -N8 "$icon" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "$icon is no PNG file"
  width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
  [ "$width" -eq "$size" ] || fail "$icon is $width pixels wide"
done

manual_warnings=$(zcat "$root/usr/share/man/man1/tarnwick-capture.1.gz" |
  groff -man -Tutf8 -ww -z 2>&1)
[ -z "$manual_warnings" ] || fail "the manual page has troff warnings: $manual_warnings"

# The installed command runs from the package's tree, and carries the package's version.
version=$("$root/usr/bin/tarnwick-capture" --version) || fail "tarnwick-capture --version"
[ "$version" = "tarnwick-capture $(dpkg-deb -f "$deb" Version)" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version), program says: $version"

# dpkg-shlibdeps found the libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libavformat libavcodec libswscale libqt6widgets6 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in "${files[@]}"; do
  [ -f "$work/prefix/${file#usr/}" ] || fail "cmake --install did not install ${file#usr/}"
done
echo "package $(basename "$deb") checked"
