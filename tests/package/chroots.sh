# Debian 12 file systems for the package tests, sourced by them: a minimal bookworm made once by
# debootstrap and kept as a tarball in the build folder, so that later runs unpack it in seconds,
# and each test's own copy of it. Needs root; a test that cannot have one skips (exit 77) with a
# message that says why.
#   chroot_cache BUILD_DIR      sets $chroot_cache, the folder of the tarballs
#   chroot_tarball NAME [PKG..] sets $tarball to NAME.tar: the minimal system with the Debian
#                               packages named, made once (under a lock, as tests run at once)
#   chroot_unpack TARBALL DIR   DIR holds a fresh copy
# Functions call skip (exit 77) or fail (exit 1), which the sourcing script defines.

chroot_cache() {
  chroot_cache=$1/package-chroots
  mkdir -p "$chroot_cache"
  [ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
  command -v debootstrap >/dev/null || skip "debootstrap is missing (Debian's package debootstrap)"
}

# Under the lock: the minimal system's tarball, made when missing.
chroot_minbase() {
  local made=$chroot_cache/minbase.making
  [ -s "$chroot_cache/minbase.tar" ] && return 0
  rm -rf "$made"
  echo "making a minimal Debian 12 with debootstrap (once; kept in $chroot_cache)"
  if ! debootstrap --variant=minbase bookworm "$made" http://deb.debian.org/debian \
    >"$chroot_cache/debootstrap.log" 2>&1; then
    tail -5 "$chroot_cache/debootstrap.log"
    rm -rf "$made"
    return 1
  fi
  tar -C "$made" -cf "$chroot_cache/minbase.part" . &&
    mv "$chroot_cache/minbase.part" "$chroot_cache/minbase.tar"
  rm -rf "$made"
}

# Under the lock: NAME.tar, the minimal system with the packages given, made when missing.
chroot_with() {
  local name=$1 made=$chroot_cache/$1.making
  shift
  [ -s "$chroot_cache/$name.tar" ] && return 0
  rm -rf "$made"
  mkdir "$made"
  tar -C "$made" -xf "$chroot_cache/minbase.tar"
  echo "adding $* to the minimal Debian 12 (once; kept in $chroot_cache)"
  if ! chroot "$made" sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@" && apt-get clean' sh "$@" \
    >"$chroot_cache/$name.log" 2>&1; then
    tail -5 "$chroot_cache/$name.log"
    rm -rf "$made"
    return 1
  fi
  tar -C "$made" -cf "$chroot_cache/$name.part" . &&
    mv "$chroot_cache/$name.part" "$chroot_cache/$name.tar"
  rm -rf "$made"
}

chroot_tarball() {
  local name=$1 lock made=0
  exec {lock}>"$chroot_cache/.lock"
  flock "$lock"
  if chroot_minbase; then
    made=1
    if [ "$name" != minbase ] && ! chroot_with "$@"; then
      made=2
    fi
  fi
  exec {lock}>&-
  [ "$made" -ne 0 ] || skip "debootstrap cannot make a Debian 12 here (see $chroot_cache/debootstrap.log)"
  [ "$made" -ne 2 ] || skip "apt-get cannot install ${*:2} in the chroot (see $chroot_cache/$name.log)"
  tarball=$chroot_cache/$name.tar
}

chroot_unpack() {
  mkdir -p "$2"
  tar -C "$2" -xf "$1" || fail "cannot unpack $1"
}
