#!/usr/bin/env bash
# Streams a 30-second sample as a Windows Media server does (MMS over HTTP), with VLC, on
# 127.0.0.1 port 8080 (or the port given). Capture it from http://127.0.0.1:8080 or
# mms://127.0.0.1:8080 while it plays; the capture ends with the stream. VLC does not run as
# root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/make-sample.sh samples/stream.asf 30
port=${1:-8080}
echo "Serving samples/stream.asf at http://127.0.0.1:$port for 30 seconds"
exec cvlc -I dummy --quiet samples/stream.asf vlc://quit \
  --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$port}"
