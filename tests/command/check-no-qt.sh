#!/usr/bin/env bash
# The command must run where no desktop is installed: neither it nor any library it loads may be
# Qt's. ldd lists every shared library the dynamic loader would load for it, the indirect ones too.
set -euo pipefail
program=$1
libraries=$(ldd "$program")
if [ -z "$libraries" ]; then
  echo "ldd listed nothing for $program" >&2
  exit 1
fi
if qt=$(grep -i qt <<<"$libraries"); then
  echo "$program loads Qt:" >&2
  echo "$qt" >&2
  exit 1
fi
echo "$program loads $(wc -l <<<"$libraries") libraries, none of them Qt's"
