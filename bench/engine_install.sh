#!/usr/bin/env bash
# Builds and runs the engine-install benchmark: engine_install of a 200 MB archive from the
# in-process stand-in of the maker's servers on loopback, beside curl downloading the same archive
# and bsdtar extracting the same entry, with wall times, peak memory and the progress events.
#
#   bench/engine_install.sh [--size-mb N] [--runs N] [--curl PROGRAM] [--bsdtar PROGRAM]
#
# It builds in the benchmarks' own folder (bench/prepare.sh: NUVO_BENCH_DIR, NUVO_BENCH_PORT).
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_engine_install "$@"
