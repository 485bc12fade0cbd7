#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in build-fuzz/ (or
# BUILD_DIR) and runs each for the seconds given (60 by default), starting from the seed corpus
# the build makes and from what earlier runs kept in build-fuzz/corpus/. An input that makes a
# target fail is kept in build-fuzz/found/ and fails the script. So is one that makes a single
# allocation of more than 64 MB: no input that short should decide on so much memory.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
  >/dev/null
for target in fuzz_seeds asf_header_fuzz asf_source_fuzz asf_key_pictures_fuzz; do
  cmake --build "$build" -j"$(nproc)" --target "$target"
done
found=$build/found
mkdir -p "$found"
status=0
for target in asf_header_fuzz asf_source_fuzz asf_key_pictures_fuzz; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  log=$build/$target.log
  echo "Fuzzing $target for $seconds s (log: $log)"
  if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/$target" -max_total_time="$seconds" \
    -timeout=10 -malloc_limit_mb=64 -print_final_stats=1 -artifact_prefix="$found/$target-" \
    "$corpus" "$build/tests/fuzz/seeds" >"$log" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$log" || true
  else
    echo "$target failed; the input is in $found, the report in $log:"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal|Test unit written' "$log" | head -20
    status=1
  fi
done
exit $status
