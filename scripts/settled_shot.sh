# shot_when_settled TARGET [UNLIKE]: the screen, saved once it has stayed still (see below).
# Sourced by scripts/run.sh and scripts/screenshots.sh; needs $root (the checkout) and a built
# build/tools/screenshot/nuvo-screenshot.

# Saves the screen to $1 once it has stayed the same for 3 s (and differs from $2, when given).
# A shorter pause is not enough: the page shows its bare background, then the frame without the
# sign-in modal, for a second or two each before the modal opens.
shot_when_settled() {
  local target=$1 unlike=${2:-} previous="" now still=0
  local settle_tmp
  settle_tmp=$(mktemp --suffix=.png)
  for _ in $(seq 1 160); do
    sleep 0.5
    "$root/build/tools/screenshot/nuvo-screenshot" "$settle_tmp"
    now=$(md5sum <"$settle_tmp")
    if [ -n "$unlike" ] && [ "$now" = "$(md5sum <"$unlike")" ]; then
      still=0
      continue
    fi
    if [ "$now" = "$previous" ]; then
      still=$((still + 1))
      if [ "$still" -ge 6 ]; then
        mv "$settle_tmp" "$target"
        return 0
      fi
    else
      still=0
    fi
    previous=$now
  done
  rm -f "$settle_tmp"
  echo "the window did not settle for $target" >&2
  return 1
}
