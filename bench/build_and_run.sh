#!/usr/bin/env bash
# Builds one benchmark (and what it starts) and runs it; the benchmark scripts beside this one
# name theirs.
#
#   bench/build_and_run.sh TARGET [-B BUILD_DIR] [benchmark options]
#
# BUILD_DIR defaults to ./build of the checkout; it is configured when it does not exist yet.
set -euo pipefail

target=$1
shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ "${1:-}" = "-B" ]; then
  build="$(realpath -m "$2")"
  shift 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target nuvo-manager "$target"
exec "$build/bench/$target" "$@"
