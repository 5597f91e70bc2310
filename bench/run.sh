#!/usr/bin/env bash
# Builds the program and the benchmarks, then runs the cold-start benchmark under Xvfb (it starts
# its own X servers and D-Bus sessions; no display is needed).
#
#   bench/run.sh [-B BUILD_DIR] [benchmark options, e.g. --runs 20]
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
cmake --build "$build" --target nuvo-manager nuvo_bench_cold_start
exec "$build/bench/nuvo_bench_cold_start" "$@"
