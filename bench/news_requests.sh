#!/usr/bin/env bash
# Builds and runs the request benchmark: get_news against the in-process stand-in of the maker's
# servers on loopback, beside libcurl alone and the curl program making the same request.
#
#   bench/news_requests.sh [-B BUILD_DIR] [--runs N] [--curl PROGRAM]
#
# BUILD_DIR defaults to ./build of the checkout; it is configured when it does not exist yet.
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_news_requests "$@"
