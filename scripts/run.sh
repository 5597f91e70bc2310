#!/usr/bin/env bash
# Builds the program and starts it against the local stand-in of the maker's servers (demo
# content on loopback, trusted through its own CA). With a display the window opens there; without
# one it runs under Xvfb, saves a screenshot of the screen and says where, then ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

root=$PWD
exe=$root/build/nuvo-manager
out=$root/out
mkdir -p "$out"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The stand-in of the maker's servers, on the ports of the build's settings, trusted by the
# program. Its sign-in page lets you sign in as the demo user from your browser. Its update feed
# offers a newer manager whose installer notes in out/update-installer.log that it ran and starts
# this program again.
update_log=$out/update-installer.log
rm -f "$update_log"
standin_args=(--manager "$exe" --update-record "$update_log")
source scripts/demo-standin.sh

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$exe" || status=$?
  # After an update the demo installer starts the program again; the servers stay while it runs.
  while :; do
    sleep 1
    pid=$(sed -n 's/^manager started again: //p' "$update_log" 2>/dev/null | tail -n1)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
  done
  exit $status
fi

shot=$out/screenshot.png
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")
"$exe" &
pids+=($!)
# Wait for the window, then for the page to settle (it paints its background, then the frame,
# then the sign-in modal), and take the screen.
for _ in $(seq 1 50); do
  sleep 0.2
  xwininfo -root -tree 2>/dev/null | grep -q '"Nuvo Manager"' && break
done
source "$root/scripts/settled_shot.sh"
shot_when_settled "$shot" || "$root/build/tools/screenshot/nuvo-screenshot" "$shot"
echo "No display: ran under Xvfb. Screenshot of the window: $shot"
