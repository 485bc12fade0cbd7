#!/usr/bin/env bash
# Builds the media and capture suites (the tests labelled "media") and the capture command's
# (labelled "command", the program itself built with the sanitizer too) with AddressSanitizer and
# with ThreadSanitizer and runs them: the streaming thread and its hand-over to the user-interface
# thread must stay clean. Then the fuzz targets of the ASF reader run for a minute each
# (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
suites=(source_tests directshow_tests output_tests capture_scripted_tests capture_real_tests
  capture_allocation_tests command_tests tarnwick-capture)
for sanitizer in address thread; do
  build=build-${sanitizer}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZER=$sanitizer >/dev/null
  # One target at a time: make, given several, may build a library they share twice at once.
  for suite in "${suites[@]}"; do
    cmake --build "$build" -j"$(nproc)" --target "$suite"
  done
  (
    cd "$build"
    export TSAN_OPTIONS=halt_on_error=1
    ctest --output-on-failure -j"$(nproc)" -L 'media|command'
  )
done
bash scripts/fuzz.sh 60
