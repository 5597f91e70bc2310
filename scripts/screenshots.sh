#!/usr/bin/env bash
# The README's pictures: builds the program, starts the demo (the stand-in of the maker's servers)
# under Xvfb in a throw-away home with its own D-Bus session and keyring, and saves the main window
# signed out and, after a real sign-in through the program's own link, signed in (the news tab),
# then with "Personalisation" and its "Configuration" sub-tab opened by real clicks; then the plugin
# panel's marketplace, a plugin's drawer and, after its connect link, the plugin's page in it.
#
#   bash scripts/screenshots.sh [OUT_DIR]
#   # default docs/: signed-out.png, signed-in.png, configuration.png, plugins-marketplace.png,
#   # plugin-drawer.png, plugin-connected.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dest=$(realpath -m "${1:-$root/docs}")

if [ "${NUVO_SCREENSHOTS_INSIDE:-}" != 1 ]; then
  bash scripts/build.sh
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$dest"
  # Nothing of the user's own desktop takes part: a fresh home, bus and keyring.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work" NUVO_SCREENSHOTS_INSIDE=1 \
    dbus-run-session -- bash "$0" "$dest"
  exit $?
fi

exe=$root/build/nuvo-manager
out=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT

# A real Secret Service, so that the program can keep the sign-in's token.
eval "$(printf 'screenshots' | gnome-keyring-daemon --unlock --components=secrets)"
source scripts/demo-standin.sh

# A screen of exactly the window's size: the whole screen is the window.
Xvfb -displayfd 3 -screen 0 1200x800x24 -nolisten tcp 3>"$out/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$out/display")

source "$root/scripts/settled_shot.sh"

"$exe" >"$out/app.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Nuvo Manager"' && break
  sleep 0.2
done
# Give the page a moment to paint at all before waiting for it to settle.
sleep 2
shot_when_settled "$dest/signed-out.png"

# What the browser does after the stand-in's sign-in page: hand the program its link.
"$exe" "nuvo://auth?token=demo-token"
shot_when_settled "$dest/signed-in.png" "$dest/signed-out.png"

# A real click at a point of the screen; the window fills it and its layout is fixed.
click_at() {
  xdotool mousemove "$1" "$2" click 1
}
# The "Personalisation" tab is the right half of the content tabs' bar, "Configuration" the
# second entry of its sub-tabs' list on the left.
click_at 600 100
shot_when_settled "$out/personalisation.png" "$dest/signed-in.png"
click_at 70 180
shot_when_settled "$dest/configuration.png" "$out/personalisation.png"
echo "Saved $dest/signed-out.png, $dest/signed-in.png and $dest/configuration.png"

# The plugin panel at its fixed place on the right: the marketplace tab, then the open button of
# its first row (Calendra, which connects through the browser).
click_at 1088 347
shot_when_settled "$dest/plugins-marketplace.png" "$dest/configuration.png"
click_at 1143 403
shot_when_settled "$dest/plugin-drawer.png" "$dest/plugins-marketplace.png"
# What the browser does after the user allows the plugin on its authorization page: the demo's
# server marks it connected and hands the program the plugin's link; the drawer then shows the
# plugin's own page.
api_base=https://localhost:$(setting_port NUVO_API_BASE)
curl -sf --cacert "$SSL_CERT_FILE" "$api_base/site/plugins/allow" >/dev/null
"$exe" "nuvo://connect?pluginId=demo-calendar"
shot_when_settled "$dest/plugin-connected.png" "$dest/plugin-drawer.png"
echo "Saved $dest/plugins-marketplace.png, $dest/plugin-drawer.png and $dest/plugin-connected.png"
