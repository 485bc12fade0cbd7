#!/usr/bin/env bash
# How many live 720p captures at once this machine keeps up with: N VLC servers on 127.0.0.1,
# each streaming its own copy of a 720p clip as MMS over HTTP at the clip's pace (25 frames a
# second), and N captures of tarnwick-capture, one per stream, for SECONDS seconds each, in two
# modes:
#   files   every picture to a numbered BMP file (2.7 MB each, deleted after the round);
#   every   --buffer --every 1: one picture a second, replacing one file.
# A capture keeps up when it took at least 95 % of what its stream sent while it ran: of the
# stream's 25 pictures a second in files mode, of one picture a second with --every (a capture
# that falls behind covers less of the stream's time, so it takes fewer). One line per round.
#
#   bench/command/many-streams.sh [--ports FROM] BUILD_DIR [FILE_COUNTS] [EVERY_COUNTS] [SECONDS]
#
# FILE_COUNTS and EVERY_COUNTS are lists of N ("2 4 8", "4 8 16 32" by default); SECONDS is 15.
# The servers listen on 127.0.0.1 from port FROM up, one port per server of the whole bench (a
# random port from 20000 by default); each port must be free. Started as root, the servers run as
# the user nobody, since VLC refuses root.
set -euo pipefail
port_base=$((20000 + RANDOM % 20000))
if [ "${1:-}" = --ports ]; then
  [[ ${2:-} =~ ^[0-9]+$ ]] && [ "$2" -ge 1024 ] && [ "$2" -le 65000 ] || {
    echo "many-streams.sh: --ports takes a port from 1024 to 65000" >&2
    exit 2
  }
  port_base=$2
  shift 2
fi
build=$(realpath "$1")
file_counts=${2:-2 4 8}
every_counts=${3:-4 8 16 32}
seconds=${4:-15}
capture=$build/tarnwick-capture
work=$(mktemp -d /var/tmp/many-streams.XXXXXX)
chmod 755 "$work"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

vlc=(cvlc)
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$work/home"
  chown nobody "$work/home"
  vlc=(runuser -u nobody -- env HOME="$work/home" cvlc)
fi

# Long enough for the slowest round: the servers start before the captures.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t $((seconds + 30)) \
  -c:v wmv2 -b:v 2M -c:a wmav2 -b:a 64k "$work/clip.asf"
chmod 644 "$work/clip.asf"

# VLC listens before it has the clip's header and sends nothing to a client that comes that
# early: a server is ready once a request gets the header chunk ("$H").
serves_header() {
  local port=$1
  timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port &&
    printf 'GET / HTTP/1.0\r\nUser-Agent: NSPlayer/7.10.0.3059\r\nPragma: no-cache,rate=1.000000,request-context=1\r\n\r\n' >&3 &&
    head -c 8192 <&3" 2>/dev/null | grep -aq '\$H'
}

run_round() {
  local mode=$1 n=$2
  servers=()
  local ports=()
  for ((i = 0; i < n; i++)); do
    local port=$((port_base + i))
    ports+=("$port")
    "${vlc[@]}" -I dummy --quiet "$work/clip.asf" vlc://quit \
      --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$port}" >/dev/null 2>&1 &
    servers+=($!)
  done
  for port in "${ports[@]}"; do
    for ((try = 0; try < 100; try++)); do
      serves_header "$port" && break
      sleep 0.2
    done
  done
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  local captures=()
  for ((i = 0; i < n; i++)); do
    mkdir -p "$work/out$i"
    if [ "$mode" = files ]; then
      "$capture" --quiet --seconds "$seconds" "http://127.0.0.1:${ports[$i]}/" \
        "$work/out$i/f%05d.bmp" 2>"$work/err$i" &
    else
      "$capture" --quiet --buffer --every 1 --seconds "$seconds" \
        "http://127.0.0.1:${ports[$i]}/" "$work/out$i/latest.bmp" 2>"$work/err$i" &
    fi
    captures+=($!)
  done
  for pid in "${captures[@]}"; do wait "$pid" || true; done
  local load_after
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  local kept=0 least=-1 want
  if [ "$mode" = files ]; then want=$((seconds * 25)); else want=$seconds; fi
  for ((i = 0; i < n; i++)); do
    local taken
    taken=$(grep -oE '^  [0-9]+ (frame files were|frames were) written' "$work/err$i" |
      grep -oE '[0-9]+' | head -1 || true)
    taken=${taken:-0}
    [ "$least" -lt 0 ] || [ "$taken" -lt "$least" ] && least=$taken
    [ $((taken * 100)) -ge $((want * 95)) ] && kept=$((kept + 1))
    rm -rf "$work/out$i"
  done
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  sync
  echo "$mode: $n captures, $kept kept up (fewest pictures $least of $want), load $load_before -> $load_after"
  port_base=$((port_base + n))
}

echo "$(nproc) cores; $seconds s a capture; $(date -u +%Y-%m-%dT%H:%MZ)"
for n in $file_counts; do run_round files "$n"; done
for n in $every_counts; do run_round every "$n"; done
