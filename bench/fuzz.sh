#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang-19 (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build folder of their own and runs each for a bounded time.
#
#   bench/fuzz.sh [-B BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
#
# BUILD_DIR defaults to ./build-fuzz of the checkout (the program's ./build is never touched);
# SECONDS_PER_TARGET to 60; the targets to every one that tests/fuzz/CMakeLists.txt lists
# (deep_link, envelope, news_codec, zip_name, zip_archive, update_manifest, minisign, store_file,
# credentials). Each run
# starts from the seeds in tests/fuzz/corpus/TARGET and grows its own corpus in
# BUILD_DIR/corpus/TARGET, kept between runs; an input that crashes, breaks a target's check, leaks or runs past 10 s lands in
# BUILD_DIR/artifacts/TARGET/. At the end one line per target gives its executions and findings;
# the script fails when any target found something. Replay a finding with
# `BUILD_DIR/TARGET_fuzz FILE`, then make it a case in the unit tests beside the reader and fix it.
#
# A new reader joins in three steps:
#   1. tests/fuzz/NAME_fuzz.cpp defines LLVMFuzzerTestOneInput: it feeds the input to the reader and
#      checks, with NUVO_FUZZ_CHECK (fuzz_check.hpp), what the reader promises beyond not
#      crashing. Functions that the reader's units reference but the input never reaches are
#      stubbed there (see deep_link_fuzz.cpp), so that the target needs no GTK or keyring.
#   2. tests/fuzz/CMakeLists.txt gets `nuvo_fuzz_target(NAME SOURCES <the units> LIBS <libraries>)`.
#   3. tests/fuzz/corpus/NAME/ holds a few small, valid and nearly valid inputs; NAME.dict (or
#      json.dict, for a JSON reader: see the case below) may list its tokens.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
if [ "${1:-}" = "-B" ]; then
  build="$(realpath -m "$2")"
  shift 2
fi
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/tests/fuzz" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
fi
cmake --build "$build"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")

# The dictionary of a target: its own, or the JSON one for the readers of JSON replies.
dictionary() {
  case "$1" in
    envelope | news_codec | update_manifest | store_file) echo "$root/tests/fuzz/json.dict" ;;
    *) [ -f "$root/tests/fuzz/$1.dict" ] && echo "$root/tests/fuzz/$1.dict" ;;
  esac
  return 0
}

# The scratch files of a target (zip_archive writes each entry out) stay in the build folder,
# also when a crash leaves them behind.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"

summary=()
found_any=0
for target in "${targets[@]}"; do
  binary="$build/${target}_fuzz"
  [ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 2; }
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$target.log"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  dict="$(dictionary "$target")"
  [ -z "$dict" ] || options+=(-dict="$dict")
  before=$(find "$artifacts" -type f | wc -l)
  echo "== $target: $seconds s"
  status=0
  "$binary" "${options[@]}" "$corpus" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  found=$(( $(find "$artifacts" -type f | wc -l) - before ))
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    found_any=1
    grep -E 'check failed|ERROR:|SUMMARY:|Test unit written' "$log" | head -5 || true
  fi
  summary+=("$(printf '%-12s %10s executions  %s new finding(s)  exit %s  corpus %s inputs' \
    "$target" "${runs:-?}" "$found" "$status" "$(find "$corpus" -type f | wc -l)")")
done

echo
printf '%s\n' "${summary[@]}"
exit "$found_any"
