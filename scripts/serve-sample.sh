#!/usr/bin/env bash
# Streams a 30-second sample as a Windows Media server does (MMS over HTTP), with VLC, on
# 127.0.0.1 port 8080 (or the port given). Capture it from http://127.0.0.1:8080 or
# mms://127.0.0.1:8080 while it plays; the capture ends with the stream. With --loop first, the
# sample is served again and again until Ctrl+C, starting its stream anew every 30 seconds as a
# restarting encoder does. VLC refuses to run as root, so started as root this serves as the
# unprivileged user "nobody", from a copy of the sample that nobody may read.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/make-sample.sh samples/stream.asf 30
loop=false
if [ "${1:-}" = --loop ]; then
  loop=true
  shift
fi
port=${1:-8080}
file=samples/stream.asf
vlc=(cvlc)
if [ "$(id -u)" -eq 0 ]; then
  share=$(mktemp -d)
  trap 'rm -rf "$share"' EXIT
  cp "$file" "$share/stream.asf"
  chmod 755 "$share"
  chmod 644 "$share/stream.asf"
  # A home of its own, where VLC's libraries keep their settings.
  mkdir "$share/home"
  chown nobody "$share/home"
  file=$share/stream.asf
  vlc=(runuser -u nobody -- env HOME="$share/home" cvlc)
fi
if $loop; then
  echo "Serving samples/stream.asf at http://127.0.0.1:$port, from its start every 30 seconds, until Ctrl+C"
  ending=(--loop)
else
  echo "Serving samples/stream.asf at http://127.0.0.1:$port for 30 seconds"
  ending=(vlc://quit)
fi
"${vlc[@]}" -I dummy --quiet "$file" "${ending[@]}" \
  --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$port}"
