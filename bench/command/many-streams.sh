#!/usr/bin/env bash
# How many live 720p captures at once this machine keeps up with, against one paced server
# process (paced-mmsh-server) serving N broadcasts at the clip's own pace; tarnwick-capture
# --buffer --every 10 beside the ffmpeg command doing the same job. See many_streams.py.
#
#   bench/command/many-streams.sh BUILD_DIR [many_streams.py options]
set -euo pipefail
here=$(dirname "$0")
exec python3 "$here/many_streams.py" "$@"
