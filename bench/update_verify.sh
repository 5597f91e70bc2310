#!/usr/bin/env bash
# Builds and runs the update-verification benchmark: the signature check of a 100 MB package
# (signed with the test key by the minisign program) beside `minisign -V` on the same file and
# signature, with wall times, their ratio and peak memory.
#
#   bench/update_verify.sh [--size-mb N] [--runs N] [--legacy]
#
# It builds in the benchmarks' own folder (bench/prepare.sh: NUVO_BENCH_DIR, NUVO_BENCH_PORT).
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_update_verify "$@"
