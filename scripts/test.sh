#!/usr/bin/env bash
# Builds the program and runs every test: native unit and integration tests, end-to-end tests of
# the real window under Xvfb, and the page's unit tests. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
