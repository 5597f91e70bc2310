#!/usr/bin/env bash
# Builds one benchmark (and what it starts) in the benchmarks' own folder (see prepare.sh) and
# runs it; the benchmark scripts beside this one name theirs.
#
#   bench/build_and_run.sh TARGET [benchmark options]
set -euo pipefail

target=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"
bench_prepare "$target"
exec "$bench_build/bench/$target" "$@"
