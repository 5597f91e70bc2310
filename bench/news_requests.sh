#!/usr/bin/env bash
# Builds and runs the request benchmark: get_news against the in-process stand-in of the maker's
# servers on loopback, beside libcurl alone and the curl program making the same request.
#
#   bench/news_requests.sh [--runs N] [--curl PROGRAM]
#
# It builds in the benchmarks' own folder (bench/prepare.sh: NUVO_BENCH_DIR, NUVO_BENCH_PORT).
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_news_requests "$@"
