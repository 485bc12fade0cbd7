#!/usr/bin/env bash
# Makes a short Windows Media file (WMV8 video, 320 x 240, 25 frames a second, with a WMA tone)
# from the ffmpeg command's synthetic test sources: samples/sample.asf of 4 seconds, or the file
# and length given (make-sample.sh samples/stream.asf 30).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-samples/sample.asf}
seconds=${2:-4}
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
ffmpeg -v error -nostdin -y \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -c:v wmv2 -b:v 800k -c:a wmav2 -b:a 64k -f asf "$out"
echo "Made $out"
