#!/usr/bin/env bash
# Configures and builds Hangrix into a build folder with Ninja (and ccache when present).
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@"
jobs=$(scripts/build-jobs)
cmake --build "$build_dir" -- -j "$jobs"
