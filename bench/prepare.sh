#!/usr/bin/env bash
# Sourced by the benchmark scripts: builds the program and the named benchmarks in a folder of
# their own, leaving the checkout's build/ and ui/node_modules alone. The checkout's files (the
# tracked ones and the new ones git does not ignore, as they are in the working tree) are copied
# to <bench dir>/src, which gets its own ui/node_modules, and built in <bench dir>/build as
# RelWithDebInfo.
#
#   NUVO_BENCH_DIR   the folder (default: build-bench in the checkout)
#   NUVO_BENCH_PORT  the loopback port of the stand-in's API address compiled into the program,
#                    the webhook's is the next one (default: 47805, clear of the
#                    default ports of the build settings, 47801-47804)
#
#   bench_prepare TARGET...   sets bench_build to the build folder
set -euo pipefail

bench_prepare() {
  local root out src port
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  out="$(realpath -m "${NUVO_BENCH_DIR:-$root/build-bench}")"
  src="$out/src"
  port="${NUVO_BENCH_PORT:-47805}"
  mkdir -p "$src"

  # The copy: changed files are rewritten with their own times, so the build redoes only what
  # changed; files gone from the checkout go from the copy.
  local list
  list="$(mktemp)"
  (cd "$root" && git ls-files -co --exclude-standard | while IFS= read -r f; do
     [ -f "$f" ] && printf '%s\n' "$f"; done) | sort >"$list"
  (cd "$root" && tar -cf - -T "$list") | tar -xf - -C "$src"
  (cd "$src" && find . -path ./ui/node_modules -prune -o -type f -print | sed 's|^\./||' | sort) |
    comm -13 "$list" - | (cd "$src" && while IFS= read -r f; do rm -f -- "$f"; done)
  rm -f "$list"

  bench_build="$out/build"
  if [ ! -f "$bench_build/build.ninja" ]; then
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$src" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
      -DNUVO_BUILD_TESTS=OFF -DNUVO_TEST_HOOKS=ON \
      -DNUVO_API_BASE="https://localhost:$port" \
      -DNUVO_WEBHOOK_BASE="https://localhost:$((port + 1))"
  fi
  cmake --build "$bench_build" --target nuvo-manager "$@"
}
