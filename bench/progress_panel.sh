#!/usr/bin/env bash
# Builds and runs the progress-panel benchmark: the page's animation-frame interval while idle and
# during an engine install started from its "Install latest" button, in the real window, and the
# page's script and stylesheet sizes, raw and Brotli.
#
#   bench/progress_panel.sh [-B BUILD_DIR] [--size-mb N] [--idle-seconds N]
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_progress_panel "$@"
