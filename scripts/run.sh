#!/usr/bin/env bash
# Sets up, builds and opens the capture dialog on the user's desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/make-sample.sh
exec "${BUILD_DIR:-build}/Tarnwick"
