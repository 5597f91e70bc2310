#!/usr/bin/env bash
# Builds and runs the engine-install benchmark: engine_install of a 200 MB archive from the
# in-process stand-in of the maker's servers on loopback, beside curl downloading the same archive
# and bsdtar extracting the same entry, with wall times, peak memory and the progress events.
#
#   bench/engine_install.sh [-B BUILD_DIR] [--size-mb N] [--runs N] [--curl PROGRAM] [--bsdtar PROGRAM]
#
# BUILD_DIR defaults to ./build of the checkout; it is configured when it does not exist yet.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ "${1:-}" = "-B" ]; then
  build="$(realpath -m "$2")"
  shift 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target nuvo_bench_engine_install
exec "$build/bench/nuvo_bench_engine_install" "$@"
