#!/usr/bin/env bash
# Builds and runs the plugin-install benchmark: install_plugin of an archive of 10,000 small files
# from the in-process stand-in of the maker's servers, beside curl downloading the same archive
# and bsdtar extracting it, then one install from the page in the real window (under Xvfb) with
# the rate at which the page receives the progress events and how responsive it stays.
#
#   bench/plugin_install.sh [--files N] [--runs N] [--no-window] [--curl PROGRAM] [--bsdtar PROGRAM]
#
# It builds in the benchmarks' own folder (bench/prepare.sh: NUVO_BENCH_DIR, NUVO_BENCH_PORT).
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_plugin_install "$@"
