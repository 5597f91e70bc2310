#!/usr/bin/env bash
# Builds the program and the benchmarks in the benchmarks' own folder (bench/prepare.sh; the
# checkout's build/ and ui/node_modules are left alone) and runs, under Xvfb with their own X
# servers and D-Bus sessions (no display needed):
#   - the start: exec to the first picture that is not one flat colour and to the settled picture,
#     beside MiniBrowser showing a one-line page (the web view's floor) and MiniBrowser showing
#     the program's built page, at the same window size, with a cold and a warm cache;
#   - the real program with its page listening: the engine install beside curl + bsdtar, its
#     download phase beside curl, the page's frames during it beside idle, peak and long-run
#     memory (PSS of the UI, web and network processes), and page calls with the real keyring.
# Every figure is printed with its anchor and the ratio, median (min-max) over interleaved runs.
#
#   bench/run.sh [--runs N]        (N >= 5; default 5)
#
# The program benchmark drives the page through WebKitWebDriver, so it takes the same lock as the
# end-to-end tests (/tmp/nuvo-webdriver.lock) and waits for theirs to end.
set -euo pipefail

runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: bench/run.sh [--runs N]" >&2; exit 2 ;;
  esac
done

source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"
bench_prepare nuvo_bench_cold_start nuvo_bench_program

echo "== the start"
"$bench_build/bench/nuvo_bench_cold_start" --runs "$runs"
echo
echo "== the program with its page"
flock /tmp/nuvo-webdriver.lock "$bench_build/bench/nuvo_bench_program" --runs "$runs"
