#!/usr/bin/env bash
# Builds and runs the progress-panel benchmark: the page's animation-frame interval while idle and
# during an engine install started from its "Install latest" button, in the real window, and the
# page's script and stylesheet sizes, raw and Brotli.
#
#   bench/progress_panel.sh [--size-mb N] [--idle-seconds N]
#
# It builds in the benchmarks' own folder (bench/prepare.sh: NUVO_BENCH_DIR, NUVO_BENCH_PORT).
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_progress_panel "$@"
