#!/usr/bin/env bash
# Builds the program and starts it with the local stand-in of the maker's servers.
# With a display the window opens there; without one it runs under Xvfb, saves a screenshot of the
# screen and says where, then ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

root=$PWD
exe=$root/build/nuvo-manager
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe"
fi

shot=$root/out/screenshot.png
mkdir -p "$root/out"
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")
"$exe" &
app=$!
pids+=($app)
# Give the page time to render, then take the screen.
for _ in $(seq 1 50); do
  sleep 0.2
  xwininfo -root -tree 2>/dev/null | grep -q '"Nuvo Manager"' && break
done
sleep 2
"$root/build/tools/screenshot/nuvo-screenshot" "$shot"
echo "No display: ran under Xvfb. Screenshot of the window: $shot"
