#!/usr/bin/env bash
# Builds and runs the engine-install benchmark: engine_install of a 200 MB archive from the
# in-process stand-in of the maker's servers on loopback, beside curl downloading the same archive
# and bsdtar extracting the same entry, with wall times, peak memory and the progress events.
#
#   bench/engine_install.sh [-B BUILD_DIR] [--size-mb N] [--runs N] [--curl PROGRAM] [--bsdtar PROGRAM]
#
# BUILD_DIR defaults to ./build of the checkout; it is configured when it does not exist yet.
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_engine_install "$@"
