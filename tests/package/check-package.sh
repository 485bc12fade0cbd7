#!/usr/bin/env bash
# Builds the two Debian packages with CPack from the build folder given, and installs the project
# with cmake --install; checks that tarnwick-capture holds the command, its manual page, the
# units, their maintainer scripts and the configuration folder, and tarnwick the dialog, its
# manual page, desktop entry, theme icons and metainfo, each with its copyright file and
# changelog and nothing of the other's; that the desktop's validators accept the entry and the
# metainfo and lintian finds no error or warning in either package; that the packages' version
# is the one the build knows; and that each package's dependencies are those of its own program:
# the command's package names no Qt or other GUI library unless the command links it.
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

capture_files=(
  usr/bin/tarnwick-capture
  usr/share/man/man1/tarnwick-capture.1.gz
  usr/share/doc/tarnwick-capture/copyright
  usr/share/doc/tarnwick-capture/changelog.gz
  usr/lib/systemd/system/tarnwick-capture@.service
  usr/lib/systemd/system/tarnwick-picture@.service
  usr/lib/systemd/system/tarnwick-picture@.timer
  usr/lib/systemd/system/tarnwick-.service.d/sandbox.conf
)
desktop_files=(
  usr/bin/Tarnwick
  usr/share/man/man1/Tarnwick.1.gz
  usr/share/applications/Tarnwick.desktop
  usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml
  usr/share/doc/tarnwick/copyright
  usr/share/doc/tarnwick/changelog.gz
)
for size in 16 32 48 64 128 256; do
  desktop_files+=("usr/share/icons/hicolor/${size}x${size}/apps/Tarnwick.png")
done

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=$(cd "$work/out" && ls -- *.deb)
capture_deb=$work/out/tarnwick-capture_$("$build/tarnwick-capture" --version | cut -d' ' -f2)_amd64.deb
[ -f "$capture_deb" ] || fail "cpack made no tarnwick-capture package, but: $debs"
[ "$(wc -l <<<"$debs")" -eq 2 ] || fail "cpack made other than two packages: $debs"
desktop_deb=$work/out/$(grep -v '^tarnwick-capture_' <<<"$debs")
[[ $(basename "$desktop_deb") == tarnwick_*.deb ]] || fail "no package tarnwick: $debs"

# Each package holds its files, and none of the other's.
check_files() {
  local deb=$1 other=$2
  shift 2
  local listing
  listing=$(dpkg-deb -c "$deb")
  for file in "$@"; do
    grep -qE " \./$file\$" <<<"$listing" || fail "$(basename "$deb") lacks /$file"
  done
  for file in $other; do
    ! grep -qE " \./$file\$" <<<"$listing" || fail "$(basename "$deb") holds /$file"
  done
}
check_files "$capture_deb" "${desktop_files[*]}" "${capture_files[@]}"
check_files "$desktop_deb" "${capture_files[*]}" "${desktop_files[@]}"
listing=$(dpkg-deb -c "$capture_deb")
grep -qE '^-rwxr-xr-x .* \./usr/bin/tarnwick-capture$' <<<"$listing" ||
  fail "tarnwick-capture is not executable in the package"
grep -qE '^drwxr-xr-x .* \./etc/tarnwick/$' <<<"$listing" ||
  fail "tarnwick-capture lacks the configuration folder /etc/tarnwick"
dpkg-deb -e "$capture_deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "tarnwick-capture has no executable $script"
  sh -n "$work/control/$script" || fail "the $script of tarnwick-capture is no valid sh script"
done

root=$work/root
dpkg-deb -x "$capture_deb" "$root"
dpkg-deb -x "$desktop_deb" "$root"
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

# Debian's own checks of a package: no error or warning. Its notes are printed for the log.
for deb in "$capture_deb" "$desktop_deb"; do
  lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings in $(basename "$deb")"
done

# The installed command runs from the package's tree, and carries the package's version.
version=$("$root/usr/bin/tarnwick-capture" --version) || fail "tarnwick-capture --version"
for deb in "$capture_deb" "$desktop_deb"; do
  [ "$version" = "tarnwick-capture $(dpkg-deb -f "$deb" Version)" ] ||
    fail "$(basename "$deb") has version $(dpkg-deb -f "$deb" Version), the program says: $version"
done

# dpkg-shlibdeps found the libraries each program links, and the command's package depends on
# no library of the desktop that the command does not link.
links() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
depends=$(dpkg-deb -f "$desktop_deb" Depends)
for library in libavformat libavcodec libswscale libqt6widgets6 libc6; do
  grep -q "$library" <<<"$depends" || fail "tarnwick's Depends lacks $library: $depends"
done
depends=$(dpkg-deb -f "$capture_deb" Depends)
for library in libavformat libavcodec libswscale libc6; do
  grep -q "$library" <<<"$depends" || fail "tarnwick-capture's Depends lacks $library: $depends"
done
command_links=$(links "$root/usr/bin/tarnwick-capture")
# The desktop's libraries, as a library's file name starts and its package's name.
for pair in libQt6:libqt6 libGL.:libgl1 libGLX:libglx libEGL:libegl libX11:libx11 libxcb:libxcb \
  libwayland:libwayland libdbus:libdbus; do
  soname=${pair%%:*} package=${pair#*:}
  if grep -q "^$soname" <<<"$command_links"; then
    grep -q "$package" <<<"$depends" || fail "tarnwick-capture links $soname*, its Depends lack it"
    echo "note: the command links $soname*, so its package depends on $package"
  else
    ! grep -q "$package" <<<"$depends" ||
      fail "tarnwick-capture's Depends name $package, which the command does not link: $depends"
  fi
done

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in "${capture_files[@]}" "${desktop_files[@]}"; do
  [ -f "$work/prefix/${file#usr/}" ] || fail "cmake --install did not install ${file#usr/}"
done
[ -d "$work/prefix/etc/tarnwick" ] || fail "cmake --install did not make etc/tarnwick"
echo "packages $(basename "$capture_deb") and $(basename "$desktop_deb") checked"
