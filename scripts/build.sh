#!/usr/bin/env bash
# Configures and builds Hangrix into a build folder with Ninja (and ccache when present).
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@"
# One compile job per core, but no more than one per 1.5 GiB of available memory: large test
# files with sanitizers need that much each.
cores=$(nproc)
mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
by_mem=$(( mem_kib / 1572864 ))
[ "$by_mem" -lt 1 ] && by_mem=1
jobs=$(( cores < by_mem ? cores : by_mem ))
cmake --build "$build_dir" -- -j "$jobs"
