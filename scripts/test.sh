#!/usr/bin/env bash
# Builds the program and runs every test: native unit and integration tests, end-to-end tests of
# the real window under Xvfb, and the page's unit tests. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# A build for the tests: the program honours its test hooks (WebDriver automation), which a build
# for users never does.
bash scripts/build.sh -DNUVO_TEST_HOOKS=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
