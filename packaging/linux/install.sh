#!/bin/bash
# The installer that a package runs once it has unpacked itself (scripts/package.sh packs it with
# the program's files): a per-user install, no root needed.
#
#   nuvo-manager-<version>-linux-<arch>.run                      install, say where, offer to start
#   nuvo-manager-<version>-linux-<arch>.run --passive            no questions (the program's own
#       update starts it so): wait for the program to end, install, start the new version, and
#       note every step in $XDG_STATE_HOME/nuvo-manager/install.log
#   nuvo-manager-<version>-linux-<arch>.run --uninstall [--purge]
#       remove the program, its launcher, desktop entry and icons; --purge also removes the
#       user's data (the sign-in, the engine, the plugins)
#
# Where things go:
#   $XDG_DATA_HOME/nuvo-manager/<version>/      the version's files (bin/, share/)
#   $XDG_DATA_HOME/nuvo-manager/current         link to the version in use, swapped in one rename
#   ~/.local/bin/nuvo-manager                   launcher (a link through "current")
#   $XDG_DATA_HOME/applications/<id>.desktop    the menu entry, also the handler of nuvo: links
#   $XDG_DATA_HOME/icons/hicolor/*/apps/<id>.png
#
# A failure at any step leaves the version that was installed before installed and runnable. The
# previous version stays until the new one has started once; older ones are removed.
set -u
umask 022

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$here/package.conf"  # NUVO_VERSION, NUVO_ARCH, NUVO_IDENTIFIER, NUVO_NAME
files=$here/files

# The main road ends the program (it has ended already when the updater started us) and gives up
# waiting after this many seconds; the same bound applies to the new version's start.
passive_wait=60

mode=install
passive=0
purge=0
usage() {
  cat <<EOF
Usage: $(basename "${MS_BUNDLE:-$0}") [--passive | --uninstall [--purge]]
  (no option)   install $NUVO_NAME $NUVO_VERSION for this user, then offer to start it
  --passive     install without questions and start the new version (used by its updates)
  --uninstall   remove $NUVO_NAME; the sign-in, the engine and the plugins stay
  --purge       with --uninstall: remove those too
EOF
}
for arg in "$@"; do
  case $arg in
    --passive) passive=1 ;;
    --uninstall) mode=uninstall ;;
    --purge) purge=1 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "Unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $purge = 1 ] && [ $mode != uninstall ]; then
  echo "--purge goes with --uninstall" >&2
  exit 2
fi

# The folders, as the program itself finds them.
if [ -z "${HOME:-}" ]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME
fi
absolute_or() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data_home=$(absolute_or "${XDG_DATA_HOME:-}" "$HOME/.local/share")
state_home=$(absolute_or "${XDG_STATE_HOME:-}" "$HOME/.local/state")
config_home=$(absolute_or "${XDG_CONFIG_HOME:-}" "$HOME/.config")
cache_home=$(absolute_or "${XDG_CACHE_HOME:-}" "$HOME/.cache")
root=$data_home/nuvo-manager
current=$root/current
program=$current/bin/nuvo-manager
launcher=$HOME/.local/bin/nuvo-manager
entry=$data_home/applications/$NUVO_IDENTIFIER.desktop
icons=$data_home/icons/hicolor
log_dir=$state_home/nuvo-manager
log_file=$log_dir/install.log
app_data=$data_home/Vantoro/Nuvo
store_dir=$data_home/$NUVO_IDENTIFIER

# Says what happens; with --passive, where nobody reads the output, in the log too.
log() {
  printf '%s\n' "$*"
  if [ $passive = 1 ]; then
    mkdir -p "$log_dir" 2>/dev/null &&
      printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >>"$log_file" 2>/dev/null
  fi
  return 0
}

case $HOME$data_home in
  *$'\n'*) echo "The home folder's path holds a line break; $NUVO_NAME cannot be installed there." >&2; exit 1 ;;
esac

# --- the running program ---------------------------------------------------------------------

# "<pid> <program>" for every process whose program we may see.
programs() { find /proc/[0-9]*/exe -maxdepth 0 -printf '%h %l\n' 2>/dev/null | sed 's|^/proc/||'; }

# Every process of the program that must end before its files change: each one whose program lives
# in the install folder (under any version), and the program that started this installer (found
# among our ancestors, wherever it was installed or built).
running_programs() {
  local real listing ancestor steps=0
  real=$(readlink -f "$root" 2>/dev/null || printf '%s' "$root")
  listing=$(programs)
  printf '%s\n' "$listing" | awk -v root="$real/" '{
    exe = substr($0, index($0, " ") + 1); sub(/ \(deleted\)$/, "", exe)
    if (index(exe, root) == 1 && exe ~ /\/bin\/nuvo-manager$/) print $1
  }'
  ancestor=$PPID
  while [ "$ancestor" -gt 1 ] 2>/dev/null && [ $steps -lt 64 ]; do
    printf '%s\n' "$listing" | awk -v p="$ancestor" '$1 == p && $0 ~ /\/nuvo-manager( \(deleted\))?$/ { print $1 }'
    ancestor=$(sed 's/.*) //' "/proc/$ancestor/stat" 2>/dev/null | cut -d' ' -f2)
    steps=$((steps + 1))
  done
}

# Waits until no process of the program is left; with a bound in seconds, fails once it passes.
wait_for_programs() {
  local bound=${1:-} deadline pids told=0
  [ -n "$bound" ] && deadline=$(($(date +%s) + bound))
  while pids=$(running_programs | sort -u | tr '\n' ' ') && [ -n "$pids" ]; do
    if [ -n "$bound" ] && [ "$(date +%s)" -ge "$deadline" ]; then
      log "$NUVO_NAME is still running (process $pids) after ${bound} s."
      return 1
    fi
    if [ $told = 0 ]; then
      [ $passive = 1 ] && log "Waiting for $NUVO_NAME (process $pids) to end." ||
        echo "$NUVO_NAME is running (process $pids): close it to go on."
      told=1
    fi
    sleep 0.2
  done
}

# The state of a process ("Z" for one that ended and is not reaped yet), or nothing once gone.
process_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }

# Starts the installed program on its own, out of this installer's session and folder (the
# package's unpacked folder goes away when we end), without the install lock.
start_program() {
  (cd "$HOME" && exec setsid "$program" </dev/null >/dev/null 2>&1 9>&-) &
  started_pid=$!
}

# After start_program: waits until the program has shown that it started (at every start it
# rewrites its desktop entry, which replaces the file), or has ended, or the bound passes. Sets
# `outcome` to "started", "ended <code>" or "unconfirmed". (Not run in a subshell: only this shell
# can wait for the program it started.)
await_start() {
  local before=$1 deadline state
  deadline=$(($(date +%s) + passive_wait))
  outcome=unconfirmed
  while [ "$(date +%s)" -lt "$deadline" ]; do
    if [ "$(stat -c %i "$entry" 2>/dev/null)" != "$before" ]; then
      outcome=started
      return
    fi
    state=$(process_state "$started_pid")
    if [ -z "$state" ] || [ "$state" = Z ]; then
      wait "$started_pid"
      outcome="ended $?"
      # It may have written the entry just before it ended.
      [ "$(stat -c %i "$entry" 2>/dev/null)" != "$before" ] && outcome=started
      return
    fi
    sleep 0.2
  done
}

# --- uninstall -------------------------------------------------------------------------------

remove_program_files() {
  rm -rf "$root"
  [ -L "$launcher" ] && rm -f "$launcher"
  rm -f "$entry"
  for icon in "$icons"/*/apps/"$NUVO_IDENTIFIER".png; do
    [ -e "$icon" ] && rm -f "$icon"
  done
}

# What the program leaves as it runs that is not the user's: the handler line that points at its
# entry (the user's other associations stay) and the web view's cache.
remove_program_traces() {
  local mimeapps=$config_home/mimeapps.list target
  if [ -f "$mimeapps" ] && grep -qxF "x-scheme-handler/nuvo=$NUVO_IDENTIFIER.desktop" "$mimeapps"; then
    target=$(readlink -f "$mimeapps")
    grep -vxF "x-scheme-handler/nuvo=$NUVO_IDENTIFIER.desktop" "$target" >"$target.new-$$"
    mv -f "$target.new-$$" "$target"
  fi
  rm -rf "$cache_home/$NUVO_IDENTIFIER"
}

uninstall() {
  if [ $purge = 1 ]; then
    local engines="" real
    real=$(readlink -f "$app_data" 2>/dev/null || printf '%s' "$app_data")
    engines=$(programs | awk -v d="$real/" 'index(substr($0, index($0, " ") + 1), d) == 1 { printf " %s", $1 }')
    if [ -n "$engines" ]; then
      echo "The engine is running (process$engines); end it first. Nothing was removed." >&2
      exit 1
    fi
  fi
  wait_for_programs
  remove_program_files
  remove_program_traces
  rm -rf "$log_dir"
  echo "Removed $NUVO_NAME: its files, launcher, desktop entry and icons."
  if [ $purge = 1 ]; then
    rm -rf "$app_data" "$store_dir"
    rmdir "$data_home/Vantoro" 2>/dev/null
    if command -v secret-tool >/dev/null 2>&1; then
      secret-tool clear application "$NUVO_IDENTIFIER" 2>/dev/null
    fi
    echo "Removed the sign-in, the engine, the plugins and the settings."
  else
    echo "Your sign-in, engine and plugins stay in $app_data (remove them with --uninstall --purge)."
  fi
}

if [ $mode = uninstall ]; then
  uninstall
  exit 0
fi

# --- install ---------------------------------------------------------------------------------

if [ $passive = 1 ]; then log "Installing $NUVO_NAME $NUVO_VERSION (passive)."; fi

# Nothing changes unless the program can run here.
if [ "$(uname -m)" != "$NUVO_ARCH" ]; then
  log "This package is for $NUVO_ARCH; this machine is $(uname -m). Nothing was changed."
  exit 3
fi
missing=$(ldd "$files/bin/nuvo-manager" 2>/dev/null | awk '/=> not found/ { print $1 }' | sort -u)
if [ -n "$missing" ]; then
  packages=""
  for soname in $missing; do
    package=$(awk -v s="$soname" '$1 == s { print $2; exit }' "$here/libraries")
    packages="$packages ${package:-$soname}"
  done
  packages=$(printf '%s\n' $packages | sort -u | tr '\n' ' ')
  log "$NUVO_NAME needs system libraries that are missing: $(echo $missing)."
  log "Install them with: sudo apt install ${packages% }"
  log "Nothing was changed."
  exit 3
fi

mkdir -p "$root" || { log "Cannot make $root. Nothing was changed."; exit 1; }
exec 9>"$root/.lock"
if ! flock -w $passive_wait 9; then
  log "Another install of $NUVO_NAME is running. Nothing was changed."
  exit 1
fi

previous=$(readlink "$current" 2>/dev/null || true)
[ -n "$previous" ] && [ ! -x "$root/$previous/bin/nuvo-manager" ] && previous=""

if [ $passive = 1 ]; then
  wait_for_programs $passive_wait || { log "Nothing was changed."; exit 1; }
else
  wait_for_programs
fi

# What an install that was killed left (we hold the lock, so no other install is at work).
rm -rf "$root"/.*.partial-* "$root"/.current.new-*

# A failure from here on undoes this run's changes; the version installed before stays in use.
name=$NUVO_VERSION
staging=""
swapped=0
fail() {
  log "Failed: $*"
  [ -n "$staging" ] && rm -rf "$staging"
  if [ $swapped = 1 ] && [ -n "$previous" ]; then
    ln -sfn "$previous" "$root/.current.new-$$" && mv -f -T "$root/.current.new-$$" "$current"
  fi
  if [ -n "$previous" ]; then
    [ "$name" != "$previous" ] && rm -rf "${root:?}/$name"
    log "$NUVO_NAME $previous stays installed."
    if [ $passive = 1 ]; then
      start_program
      log "Started $NUVO_NAME $previous again (process $started_pid)."
    fi
  else
    remove_program_files
    log "Nothing was installed."
  fi
  exit 1
}
trap 'fail "interrupted"' INT TERM HUP

# The new version's folder; the same version installed again goes beside the one in use.
if [ "$name" = "$previous" ]; then
  n=2
  while [ -e "$root/$NUVO_VERSION.r$n" ]; do n=$((n + 1)); done
  name=$NUVO_VERSION.r$n
fi
[ -e "$root/$name" ] && rm -rf "${root:?}/$name"
staging=$root/.$name.partial-$$
# On disk before it is renamed into place, so that a power cut cannot leave a version half there.
if ! error=$(cp -a "$files" "$staging" 2>&1) ||
  ! error=$(find "$staging" -type f -exec sync {} + 2>&1); then
  fail "could not copy the program's files into $root: $error"
fi
mv -T "$staging" "$root/$name" || fail "could not move the program's files into $root/$name"
staging=""

# Writes a file (or link) beside its destination and renames it into place.
put() {
  local destination=$1 temporary
  shift
  temporary="$(dirname "$destination")/.$(basename "$destination").new-$$"
  mkdir -p "$(dirname "$destination")" &&
    "$@" "$temporary" &&
    mv -f -T "$temporary" "$destination" || { rm -f "$temporary"; return 1; }
}

# The desktop entry of the install, pointed at the program through "current": the same entry
# serves every later version. The program writes the same one at each start.
exec_value=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g')
exec_value=$(printf '"%s"' "$exec_value" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g')
try_exec_value=$(printf '%s' "$program" | sed -e 's/\\/\\\\/g')
write_entry() {
  EXEC="$exec_value %u" TRYEXEC="$try_exec_value" awk '
    /^\[/ { main = ($0 == "[Desktop Entry]") }
    main && /^NoDisplay=/ { next }
    main && /^Exec=/ { print "Exec=" ENVIRON["EXEC"]; next }
    main && /^TryExec=/ { print "TryExec=" ENVIRON["TRYEXEC"]; next }
    { print }
  ' "$root/$name/share/applications/$NUVO_IDENTIFIER.desktop" >"$1"
}
put "$entry" write_entry || fail "could not write the desktop entry $entry"
for icon in "$root/$name"/share/icons/hicolor/*/apps/"$NUVO_IDENTIFIER".png; do
  [ -e "$icon" ] || continue
  size=$(basename "$(dirname "$(dirname "$icon")")")
  put "$icons/$size/apps/$NUVO_IDENTIFIER.png" cp "$icon" || fail "could not write the icon $icon"
done
if [ -e "$launcher" ] && [ ! -L "$launcher" ]; then
  log "Left $launcher alone: it is not a link that this installer made."
else
  put "$launcher" ln -s "$program" || fail "could not write the launcher $launcher"
fi

put "$current" ln -s "$name" || fail "could not switch $current to $name"
swapped=1
trap - INT TERM HUP
log "Installed $NUVO_NAME $NUVO_VERSION in $root/$name."

# Versions older than the one just replaced go now; that one stays until the new one has started.
for dir in "$root"/*; do
  base=$(basename "$dir")
  [ "$base" = current ] || [ "$base" = "$name" ] || [ "$base" = "$previous" ] || rm -rf "$dir"
done

# Starts the new version and waits for it; a start that fails puts the previous version back.
start_and_settle() {
  local before
  before=$(stat -c %i "$entry" 2>/dev/null)
  start_program
  log "Started $NUVO_NAME $NUVO_VERSION (process $started_pid)."
  await_start "$before"
  case $outcome in
    started)
      if [ -n "$previous" ] && [ "$previous" != "$name" ]; then
        rm -rf "${root:?}/$previous"
        log "$NUVO_NAME $NUVO_VERSION is running; removed $previous."
      else
        log "$NUVO_NAME $NUVO_VERSION is running."
      fi
      ;;
    "ended 0")
      log "$NUVO_NAME $NUVO_VERSION handed over to a copy that was already running."
      ;;
    ended*)
      if [ -n "$previous" ]; then
        fail "$NUVO_NAME $NUVO_VERSION ended at its start with exit code ${outcome#ended }"
      fi
      log "$NUVO_NAME $NUVO_VERSION ended at its start with exit code ${outcome#ended }."
      exit 1
      ;;
    *)
      log "$NUVO_NAME $NUVO_VERSION has not shown its window within ${passive_wait} s; $previous stays."
      ;;
  esac
}

if [ $passive = 1 ]; then
  start_and_settle
  exit 0
fi

echo "The program is in $root/$name."
echo "Start it from the application menu (\"$NUVO_NAME\") or with $launcher."
case ":$PATH:" in *":$HOME/.local/bin:"*) ;; *) echo "($HOME/.local/bin is not on your PATH.)" ;; esac
echo "Update it from the program; remove it with: $(basename "${MS_BUNDLE:-$0}") --uninstall"
if [ -t 0 ] && [ -t 1 ]; then
  printf 'Start %s now? [Y/n] ' "$NUVO_NAME"
  read -r answer
  case $answer in
    "" | [Yy]*) start_and_settle ;;
  esac
fi
exit 0
