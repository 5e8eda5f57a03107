#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run its demo.
# Idempotent and quiet: packages already present are skipped. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev libbz2-dev bzip2 libpugixml-dev
  libcli11-dev libutfcpp-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl ca-certificates strace aria2 wget iproute2
  php-cli php-bz2 php-fpm nginx-light openssl lbzip2 minisign libsodium-dev ccache
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev googletest
  autoconf automake libtool
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libspng-dev xvfb xauth imagemagick fonts-dejavu-core fonts-ebgaramond dbus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The Windows programs' libraries are built from Debian's source packages (apt-get source in
# scripts/build-windows-deps.sh): the same mirrors as the binary packages, for sources.
source_list=/etc/apt/sources.list.d/oakhelm-deb-src.sources
refresh=false
if [ ! -f "$source_list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      awk '{print "Types: deb-src"; print "URIs: " $2; print "Suites: " $3; $1=$2=$3=""
            sub(/^ +/, ""); print "Components: " $0; print ""}'
  fi | $sudo tee "$source_list" >/dev/null
  refresh=true
fi
[ ${#missing[@]} -eq 0 ] && [ "$refresh" = false ] && exit 0

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
