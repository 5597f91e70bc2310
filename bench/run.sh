#!/usr/bin/env bash
# Builds the program and the benchmarks, then runs the cold-start benchmark under Xvfb (it starts
# its own X servers and D-Bus sessions; no display is needed).
#
#   bench/run.sh [-B BUILD_DIR] [benchmark options, e.g. --runs 20]
#
# BUILD_DIR defaults to ./build of the checkout; it is configured when it does not exist yet.
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh" nuvo_bench_cold_start "$@"
