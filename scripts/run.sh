#!/usr/bin/env bash
# Builds the program and starts it against the local stand-in of the maker's servers (demo
# content on loopback, trusted through its own CA). With a display the window opens there; without
# one it runs under Xvfb, saves a screenshot of the screen and says where, then ends. Ends with the
# program's own exit code.
#
#   bash scripts/run.sh [--sign-in]
#
# --sign-in hands the running program the demo's sign-in link once its window is up, as the
# browser does after the stand-in's sign-in page.
set -euo pipefail
cd "$(dirname "$0")/.."

sign_in=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sign-in) sign_in=1; shift ;;
    *) echo "usage: scripts/run.sh [--sign-in]" >&2; exit 2 ;;
  esac
done

# Only what the run needs: the program (with its page), the stand-in and the screenshot tool.
bash scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
ninja -C build nuvo-manager nuvo-standin nuvo-screenshot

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

# The running instance owns the program's name on the session bus (without a bus every start is
# an instance of its own, and a link cannot be handed over).
instance_ready() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.vantoro.nuvo.manager 2>/dev/null |
    grep -q true
}

# Hands the demo's sign-in link to the program started as $1, once it runs as the one instance.
sign_in_when_ready() {
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || return 0
    if instance_ready; then
      "$exe" "nuvo://auth?token=demo-token"
      return 0
    fi
    sleep 0.1
  done
  echo "run.sh: the program did not come up on the session bus; not signed in" >&2
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$exe" &
  app=$!
  pids+=("$app")
  if [ "$sign_in" = 1 ]; then sign_in_when_ready "$app"; fi
  status=0
  wait "$app" || status=$?
  # After an update the demo installer starts the program again; the servers stay while it runs.
  while :; do
    sleep 1
    [ -f "$update_log" ] || break
    pid=$(sed -n 's/^manager started again: //p' "$update_log" | tail -n1)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
  done
  exit "$status"
fi

shot=$out/screenshot.png
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")
"$exe" &
app=$!
pids+=("$app")
if [ "$sign_in" = 1 ]; then sign_in_when_ready "$app"; fi
# Wait for the window, then for the page to settle, and take the screen.
for _ in $(seq 1 50); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Nuvo Manager"' && break
  sleep 0.2
done
source "$root/scripts/settled_shot.sh"
shot_when_settled "$shot" || "$root/build/tools/screenshot/nuvo-screenshot" "$shot"
echo "No display: ran under Xvfb. Screenshot of the window: $shot"
