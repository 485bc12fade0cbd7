#!/usr/bin/env bash
# Sets up, builds and opens the capture dialog on the user's desktop. The build happens in the
# repository; the program runs in the folder this was called from, so relative names typed into
# the dialog (the Save-To name, a file's path) mean what they mean in the user's shell.
set -euo pipefail
caller=$PWD
repository=$(cd "$(dirname "$0")/.." && pwd)
cd "$repository"
bash scripts/build.sh
bash scripts/make-sample.sh
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$repository/$build
sample=$repository/samples/sample.asf
if [ "$caller" = "$repository" ]; then
  echo "A sample to capture from: samples/sample.asf"
else
  echo "A sample to capture from: $sample"
fi
cd "$caller"
exec "$build/Tarnwick"
