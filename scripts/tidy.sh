#!/usr/bin/env bash
# Runs clang-tidy-19 with the project's .clang-tidy over the given C++ sources, or over every
# source of src/ and app-config when none are given, using build/compile_commands.json (run
# scripts/build.sh first). Exits non-zero when it reports anything.
#   bash scripts/tidy.sh                      # the whole native tree
#   bash scripts/tidy.sh src/shell/app.cpp    # one file
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=${CLANG_TIDY:-clang-tidy-19}
command -v "$tidy" >/dev/null || { echo "$tidy is missing: bash scripts/install-deps.sh" >&2; exit 2; }
[ -f build/compile_commands.json ] || { echo "no build/compile_commands.json: bash scripts/build.sh" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' 'app-config/*.cpp')
fi

# One clang-tidy per file, as many at once as there are processors; each prints only findings.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -I{} "$tidy" -p build --quiet --warnings-as-errors='*' {} >"$log" 2>&1 ||
  status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
exit "${status:-0}"
