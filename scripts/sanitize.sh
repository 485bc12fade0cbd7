#!/usr/bin/env bash
# Builds every suite that tests/CMakeLists.txt lists for the sanitizers (the media and capture
# suites, labelled "media", and the capture command's, labelled "command", the program itself
# built with the sanitizer too) with AddressSanitizer and UBSan (in build-address) and with
# ThreadSanitizer and runs them: the streaming thread and its hand-over to the user-interface
# thread must stay clean, and no input the suites give reaches undefined behaviour. A listed suite
# that was not built stops the script. Then the fuzz targets of the ASF reader run for a minute
# each (scripts/fuzz.sh), and the command built with AddressSanitizer captures damaged files for a
# minute, with its intervals decoded apart and as one stream (scripts/fuzz-intervals.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for sanitizers in address,undefined thread; do
  build=build-${sanitizers%%,*}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZER=$sanitizers \
    >/dev/null
  # Which suites and labels: the list that tests/CMakeLists.txt keeps, built as one target.
  cmake --build "$build" -j"$(nproc)" --target sanitized_suites
  while read -r program; do
    if [[ ! -x $program ]]; then
      echo "sanitize.sh: $program was not built" >&2
      exit 1
    fi
  done <"$build/sanitized-suites.txt"
  (
    cd "$build"
    export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../scripts/tsan.supp"
    ctest --output-on-failure -j"$(nproc)" -L "$(cat sanitized-labels.txt)"
  )
done
bash scripts/fuzz.sh 60
python3 scripts/fuzz-intervals.py 60 build-address/tarnwick-capture
