#!/usr/bin/env bash
# Sets up, checks the sources' format, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The repository's .clang-format is the tree's style: a file that drifts from it fails here.
find app bench capture command output platform res tests -name '*.cpp' -o -name '*.h' |
  sort | xargs clang-format --dry-run --Werror
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)"
