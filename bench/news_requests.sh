#!/usr/bin/env bash
# Builds and runs the request benchmark: get_news against the in-process stand-in of the maker's
# servers on loopback, beside libcurl alone and the curl program making the same request.
#
#   bench/news_requests.sh [-B BUILD_DIR] [--runs N] [--curl PROGRAM]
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
cmake --build "$build" --target nuvo_bench_news_requests
exec "$build/bench/nuvo_bench_news_requests" "$@"
