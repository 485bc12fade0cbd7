#!/usr/bin/env bash
# Builds the Debian package with CPack from the build folder given, and installs the project
# with cmake --install; checks that both hold the two programs, their manual pages, the desktop
# entry, the theme icons, the metainfo, the copyright file and the changelog, that the desktop's
# validators accept the entry and the metainfo and lintian finds no error in the package, and
# that the package's version and dependencies are the ones the build knows.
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
  usr/share/man/man1/Tarnwick.1.gz
  usr/share/man/man1/tarnwick-capture.1.gz
  usr/share/applications/Tarnwick.desktop
  usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml
  usr/share/doc/tarnwick/copyright
  usr/share/doc/tarnwick/changelog.gz
  usr/lib/systemd/system/tarnwick-capture@.service
  usr/lib/systemd/system/tarnwick-picture@.service
  usr/lib/systemd/system/tarnwick-picture@.timer
  usr/lib/systemd/system/tarnwick-.service.d/sandbox.conf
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
# The whole tree, so that the metainfo is checked where AppStream looks for it, by its name.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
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

for page in Tarnwick tarnwick-capture; do
  manual_warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$manual_warnings" ] || fail "the manual page of $page has troff warnings: $manual_warnings"
done

# Debian's own checks of a package: no errors. Its warnings and notes are printed for the log.
lintian --fail-on error "$deb" || fail "lintian found errors in the package"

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
