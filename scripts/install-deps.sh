#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # the shell
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # native libraries
  libbrotli-dev libsodium-dev libsecret-1-dev libcurl4-openssl-dev libarchive-dev
  nlohmann-json3-dev libssl-dev libcpp-httplib-dev zlib1g-dev libbz2-dev libzstd-dev
  # Windows program-file resources
  binutils-mingw-w64-x86-64
  # front end
  nodejs
  # tests and the demo run
  libgtest-dev libgmock-dev googletest libbenchmark-dev libx11-dev libxdamage-dev libxfixes-dev
  xvfb xauth x11-utils xdotool openbox dbus dbus-bin dbus-x11 gnome-keyring libglib2.0-bin
  webkit2gtk-driver openssl bsdextrautils libarchive-tools curl zip unzip zstd bzip2
  procps
  # the fuzz targets (bench/fuzz.sh): libFuzzer and the sanitizers (Debian's default clang 14 cannot
  # compile std::expected)
  clang-19 libclang-rt-19-dev
  # scripts/tidy.sh: the checks of .clang-tidy
  clang-tidy-19
  # signing test update packages
  minisign
  # the Linux package (scripts/package.sh) and the checks of its desktop entry and metainfo
  makeself desktop-file-utils appstream
)

# One query for all of them, matched in the shell: a process per package took seconds at every
# start of scripts/run.sh.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[${name%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with the nodesource build of nodejs; Debian's own nodejs needs its npm package.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
