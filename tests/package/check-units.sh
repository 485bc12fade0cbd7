#!/usr/bin/env bash
# Installs the project into a folder as the package lays it out (prefix /usr) and has systemd
# check its service units there: systemd-analyze verify accepts an instance of each unit, with
# nothing to say, and systemd-analyze security rates each service at most MEDIUM; and runs each
# service's command line as systemd would expand it from a configuration whose address looks like
# an option (URL=--help): it must capture nothing and fail, not show its help and succeed. Skipped
# (exit 77) where systemd's tools are missing.
# Usage: check-units.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1
cmake=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is missing (Debian's package systemd)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$root.log" 2>&1 ||
  { cat "$root.log" >&2; rm -f "$root.log"; fail "cmake --install"; }
rm -f "$root.log"
units=$root/usr/lib/systemd/system
for unit in tarnwick-capture@.service tarnwick-picture@.service tarnwick-picture@.timer \
  tarnwick-.service.d/sandbox.conf; do
  [ -f "$units/$unit" ] || fail "the installation lacks /usr/lib/systemd/system/$unit"
done
# The targets and slices the units are ordered against come from the machine's systemd.
for file in /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice; do
  [ -e "$units/$(basename "$file")" ] || cp -a "$file" "$units/"
done
mkdir -p "$root/etc/tarnwick"
printf 'URL=http://127.0.0.1:8080\nTARGET=latest.bmp\nOPTIONS=--buffer --every 10\n' \
  >"$root/etc/tarnwick/cam.conf"

for instance in tarnwick-capture@cam.service tarnwick-picture@cam.service \
  tarnwick-picture@cam.timer; do
  # The manual page is checked with the package; here it would be looked up on the machine.
  said=$(systemd-analyze verify --root="$root" --man=no "$instance" 2>&1) ||
    fail "systemd-analyze verify $instance: $said"
  [ -z "$said" ] || fail "systemd-analyze verify $instance: $said"
  echo "verified $instance"
done
for instance in tarnwick-capture@cam.service tarnwick-picture@cam.service; do
  rating=$(systemd-analyze security --offline=yes --root="$root" "$instance" 2>&1 |
    grep 'Overall exposure level') || fail "systemd-analyze security $instance gave no rating"
  echo "$rating"
  grep -qE ': [0-9.]+ (OK|MEDIUM)' <<<"$rating" || fail "$instance is rated above MEDIUM"
done

# ExecStart as systemd expands it: $NAME splits the variable's value at white space, ${NAME} is
# one word however it reads. The configuration is read as lines, never run.
expand_exec_start() {
  local unit=$1 conf=$2
  local line word key value
  declare -A vars=()
  while IFS= read -r line; do
    [[ $line =~ ^([A-Z]+)=(.*)$ ]] && vars[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  done <"$conf"
  line=$(sed -n 's/^ExecStart=//p' "$unit")
  command_line=()
  for word in $line; do
    if [[ $word =~ ^\$\{([A-Z]+)\}$ ]]; then
      command_line+=("${vars[${BASH_REMATCH[1]}]-}")
    elif [[ $word =~ ^\$([A-Z]+)$ ]]; then
      read -r -a value <<<"${vars[${BASH_REMATCH[1]}]-}"
      command_line+=("${value[@]}")
    else
      command_line+=("$word")
    fi
  done
}

printf 'URL=--help\nTARGET=latest.bmp\nOPTIONS=--buffer\n' >"$root/etc/tarnwick/trick.conf"
for unit in tarnwick-capture@.service tarnwick-picture@.service; do
  expand_exec_start "$units/$unit" "$root/etc/tarnwick/trick.conf"
  [ "${command_line[0]}" = tarnwick-capture ] || fail "$unit runs ${command_line[0]}"
  state=$root/state/$unit
  mkdir -p "$state"
  status=0
  (cd "$state" && PATH=$build:$PATH timeout 60 "${command_line[@]}" >"$root/out" 2>"$root/err") ||
    status=$?
  [ "$status" -eq 1 ] ||
    fail "$unit with URL=--help ended with status $status (1 expected): $(cat "$root/out" "$root/err")"
  ! grep -q 'Usage' "$root/out" "$root/err" || fail "$unit with URL=--help showed the usage"
  [ -z "$(ls -A "$state")" ] || fail "$unit with URL=--help wrote $(ls -A "$state")"
  echo "$unit with URL=--help: status $status, nothing captured"
done
