#!/usr/bin/env bash
# Builds the Linux package of the program: one self-installing file, its minisign signature and
# the update feed's release manifest for it, in out/ (or --out DIR):
#
#   nuvo-manager-<version>-linux-<arch>.run          run it to install (see packaging/linux/install.sh)
#   nuvo-manager-<version>-linux-<arch>.run.minisig
#   nuvo-manager-<version>-linux-<arch>.json         what the feed serves for this release
#
#   bash scripts/package.sh [--version X.Y.Z] [--url-base URL] [--out DIR] [-- CMAKE_ARGS...]
#   bash scripts/package.sh --build-dir DIR [--program FILE] [--version X.Y.Z] [--url-base URL] [--out DIR]
#
# By default it makes a release build (tests off) in build-release/ with the given version built
# in (the configuration's own without --version); CMAKE_ARGS go to its configure step, e.g. the
# maker's servers and update key of a real release. --build-dir packs what an existing build
# folder has built instead, and --program a program file of that version in place of the folder's
# own (the tests pack their next-version build that way, without another full build).
#
# The package is signed with the minisign secret key file named by NUVO_SIGNING_KEY; without it,
# with the test key in tests/support/keys, which only builds that trust the test key accept.
# --url-base is where the package will be served (the manifest's URL is <url-base>/<file name>);
# by default the API host of the build's settings, under /packages, where the stand-in serves it.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

version=""
url_base=""
out=$source/out
build_dir=""
program=""
cmake_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=${2:?--version needs a value}; shift 2 ;;
    --url-base) url_base=${2:?--url-base needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a value}; shift 2 ;;
    --build-dir) build_dir=${2:?--build-dir needs a value}; shift 2 ;;
    --program) program=${2:?--program needs a value}; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) echo "package.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
die() { echo "package.sh: $*" >&2; exit 1; }

semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$'
[ -z "$version" ] || [[ $version =~ $semver ]] || die "--version $version is not MAJOR.MINOR.PATCH[-PRE]"
[ -z "$program" ] || [ -n "$build_dir" ] || die "--program goes with --build-dir"
[ -z "$program" ] || [ -n "$version" ] || die "--program needs the --version built into it"
[ -z "$program" ] || [ -x "$program" ] || die "--program $program is not an executable file"
for tool in makeself minisign; do
  command -v $tool >/dev/null || die "$tool is missing (bash scripts/install-deps.sh installs it)"
done

# A value of a configured build folder's cache.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

if [ -z "$build_dir" ]; then
  build_dir=$source/build-release
  [ -n "$version" ] || version=$(sed -n 's/^project(nuvo_manager VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
  bash scripts/install-deps.sh
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # Configured afresh each time, so the version and the given settings are the ones in force.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVO_BUILD_TESTS=OFF \
    -DNUVO_BUILD_BENCH=OFF "${launcher[@]}" "${cmake_args[@]}" -DNUVO_VERSION="$version" >/dev/null
  ninja -C "$build_dir" nuvo-manager
else
  [ ${#cmake_args[@]} -eq 0 ] || die "CMAKE_ARGS go with a release build, not with --build-dir"
  [ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a configured build folder"
  build_dir=$(cd "$build_dir" && pwd)
  [ -n "$version" ] || version=$(cache_value "$build_dir" NUVO_VERSION)
fi
[ -n "$url_base" ] || url_base=$(cache_value "$build_dir" NUVO_API_BASE)/packages
url_base=${url_base%/}
[[ $url_base =~ ^https?://[^[:space:]\"\\]+$ ]] || die "--url-base $url_base is not an http(s) URL"

arch=$(uname -m)
name=nuvo-manager-$version-linux-$arch
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.package-XXXXXX")
trap 'rm -rf "$work"' EXIT
payload=$work/payload

# The install rules' files, the installer and what it needs to know.
cmake --install "$build_dir" --component program --prefix "$payload/files" --strip >/dev/null
if [ -n "$program" ]; then
  cp "$program" "$payload/files/bin/nuvo-manager"
  if [ "$(head -c4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    strip --strip-unneeded "$payload/files/bin/nuvo-manager"
  fi
  sed -i "s|<release version=\"[^\"]*\"|<release version=\"$version\"|" \
    "$payload"/files/share/metainfo/*.metainfo.xml
fi
cp packaging/linux/install.sh "$payload/install.sh"
chmod 0755 "$payload/install.sh"
cat >"$payload/package.conf" <<EOF
NUVO_VERSION=$version
NUVO_ARCH=$arch
NUVO_IDENTIFIER=com.vantoro.nuvo.manager
NUVO_NAME="Nuvo Manager"
EOF

# The Debian package of every library the program loads, so that the installer can name what a
# machine lacks ("soname package" lines; empty where the build machine is not Debian's).
: >"$payload/libraries"
libs=$(ldd "$payload/files/bin/nuvo-manager" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' || true)
if command -v dpkg >/dev/null && [ -n "$libs" ]; then
  # One query for every form a library's path may have in dpkg's lists (merged /usr or not).
  candidates=$(while read -r soname path; do
    real=$(readlink -f "$path")
    printf '%s %s\n%s %s\n%s /usr%s\n%s /usr%s\n' "$soname" "$path" "$soname" "$real" \
      "$soname" "$path" "$soname" "$real"
  done <<<"$libs")
  owners=$(dpkg -S $(cut -d' ' -f2 <<<"$candidates" | sort -u) 2>/dev/null || true)
  awk 'NR == FNR { split($0, f, ": "); sub(/[:,].*/, "", f[1]); owner[f[2]] = f[1]; next }
       !($1 in done) && ($2 in owner) { print $1, owner[$2]; done[$1] = 1 }' \
    <(printf '%s\n' "$owners") <(printf '%s\n' "$candidates") >"$payload/libraries"
fi

# Debian's makeself header, with one change: options it does not know go to the installer
# (--passive, --uninstall, --purge) instead of stopping it, so that the updater can start the
# package with "--passive" as its one argument.
header_in=""
for candidate in /usr/share/makeself/makeself-header.sh "$(dirname "$(readlink -f "$(command -v makeself)")")/makeself-header.sh"; do
  [ -f "$candidate" ] && header_in=$candidate && break
done
[ -n "$header_in" ] || die "cannot find makeself's makeself-header.sh"
[ "$(grep -cx '    -\*)' "$header_in")" = 1 ] || die "$header_in does not read options as expected"
awk '{ print } $0 == "    -*)" { print "\tbreak ;;"; print "    --not-an-option-of-this-package)" }' \
  "$header_in" >"$work/header.sh"
cat >"$work/help.txt" <<EOF
Nuvo Manager $version for Linux ($arch): a per-user install, no root needed.
  (no option)             install, say where, and offer to start it
  --passive               install without questions and start the new version
  --uninstall [--purge]   remove it (--purge: also the sign-in, the engine and the plugins)
Makeself's own options:
EOF

package=$out/$name.run
rm -f "$package" "$package.minisig" "$out/$name.json"
makeself --nox11 --sha256 --tar-quietly --export-conf --header "$work/header.sh" \
  --help-header "$work/help.txt" "$payload" "$work/$name.run" "Nuvo Manager $version" \
  ./install.sh >"$work/makeself.log" 2>&1 || { cat "$work/makeself.log" >&2; die "makeself failed"; }

key=${NUVO_SIGNING_KEY:-}
if [ -z "$key" ]; then
  key=$source/tests/support/keys/update.key
  echo "package.sh: NUVO_SIGNING_KEY is not set: signing with the test key $key," \
    "which only builds that trust the test key (the default NUVO_UPDATE_PUBKEY) accept" >&2
fi
[ -f "$key" ] || die "the signing key $key is not a file"
minisign -S -q -s "$key" -m "$work/$name.run" -x "$work/$name.run.minisig" \
  -t "file:$name.run version:$version" || die "minisign could not sign the package"

pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
signature=$(base64 -w0 "$work/$name.run.minisig")
cat >"$work/$name.json" <<EOF
{
  "version": "$version",
  "pub_date": "$pub_date",
  "platforms": {
    "linux-$arch": {
      "url": "$url_base/$name.run",
      "signature": "$signature"
    }
  }
}
EOF
mv "$work/$name.run" "$work/$name.run.minisig" "$work/$name.json" "$out/"
echo "$out/$name.run"
echo "$out/$name.run.minisig"
echo "$out/$name.json"
