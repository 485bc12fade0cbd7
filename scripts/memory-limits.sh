#!/usr/bin/env bash
# Captures a 640 x 480 clip under address-space limits (ulimit -v) spread evenly over 300 to
# 600 MB, RUNS times (50 by default), every frame to BMP files and the last one only in turn,
# with PROGRAM (build/tarnwick-capture by default). No run may end by a signal, and every run
# that fails must say "not enough memory" in its details. Prints what each run did, then
# "N tried, M failed"; exits 1 when a run failed the rule.
#   bash scripts/memory-limits.sh [RUNS] [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
program=$(realpath "${2:-build/tarnwick-capture}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/clip.asf
ffmpeg -v error -nostdin -y \
  -f lavfi -i "testsrc2=size=640x480:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10" \
  -c:v wmv2 -b:v 1500k -c:a wmav2 -b:a 64k -f asf "$clip"
failed=0
for ((run = 0; run < runs; run++)); do
  limit=$((300 + 300 * run / (runs > 1 ? runs - 1 : 1)))
  out=$work/out
  rm -rf "$out"
  mkdir "$out"
  if ((run % 2 == 0)); then mode=(); else mode=(--buffer); fi
  status=0
  (ulimit -v $((limit * 1024)) && exec "$program" "${mode[@]}" "$clip" "$out/f%d.bmp") \
    >/dev/null 2>"$work/err" || status=$?
  if ((status == 0)); then
    verdict=saved
  elif ((status == 1)) && grep -q "not enough memory" "$work/err"; then
    verdict="failed for want of memory"
  else
    verdict="FAULT (exit status $status)"
    failed=$((failed + 1))
  fi
  echo "run $((run + 1)): ${limit} MB ${mode[*]:-}: $verdict"
  [[ $verdict == FAULT* ]] && sed 's/^/    /' "$work/err" | head -8
done
echo "$runs tried, $failed failed"
((failed == 0))
