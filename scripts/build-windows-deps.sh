#!/usr/bin/env bash
# Builds the Windows programs' libraries from Debian's own sources, static, with the mingw-w64
# toolchain: libcurl (TLS through Schannel, HTTP and HTTPS only), libbz2, pugixml, libsodium and
# libspng (over the mingw zlib of libz-mingw-w64-dev), each at the version of the Debian package that the Linux build links. Every library is
# installed into build/windows-deps/<package>-<version>/ and built again only when that folder is
# missing, so a new Debian version gets built once and an unchanged one never. The header-only
# libraries (CLI11, utfcpp, nlohmann's JSON) are taken from the Debian packages of the Linux build.
#
# Prints the prefixes for CMAKE_PREFIX_PATH, separated by ";", on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-2}
mkdir -p "$deps/sources"

# "<source package> <source version>" of the Debian package that provides a Linux library.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
}

# Unpacks the Debian source of a package (with Debian's patches applied) and prints its folder.
fetch_source() {  # package version
  local package=$1 version=$2 folder=$deps/sources/$1-$2
  if [ ! -f "$folder/.unpacked" ]; then
    rm -rf "$folder" && mkdir -p "$folder"
    (cd "$folder" && apt-get source -qq --only-source "$package=$version" >&2)
    touch "$folder/.unpacked"
  fi
  # The unpacked tree is the only folder apt-get source leaves there.
  find "$folder" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# Folder name of an installed library: package and version, with characters a path should not
# carry turned into "_".
prefix_of() {  # package version
  echo "$deps/$1-${2//[^A-Za-z0-9.+-]/_}"
}

cmake_build() {  # source prefix options...
  local source=$1 prefix=$2
  shift 2
  local build=$prefix.build
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="$(command -v ccache || true)" "$@" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; return 1; }
  cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1
  rm -rf "$build"
}

build_curl() {  # prefix version
  local source
  source=$(fetch_source curl "$2")
  # Only the library, only HTTP(S) through Windows' own TLS; no optional library is looked for,
  # so the result does not depend on what else the machine has installed.
  cmake_build "$source" "$1" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DPICKY_COMPILER=OFF
}

build_bzip2() {  # prefix version
  local source prefix=$1
  source=$(fetch_source bzip2 "$2")
  local build=$prefix.build
  rm -rf "$build" && mkdir -p "$build" "$prefix/include" "$prefix/lib"
  # The library's own Makefile builds the same seven files into libbz2.a.
  local objects=()
  for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$source/$unit.c" -o "$build/$unit.o"
    objects+=("$build/$unit.o")
  done
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libbz2.a" "${objects[@]}"
  cp "$source/bzlib.h" "$prefix/include/"
  rm -rf "$build"
}

build_pugixml() {  # prefix version
  local source
  source=$(fetch_source pugixml "$2")
  cmake_build "$source" "$1" -DPUGIXML_BUILD_TESTS=OFF
}

build_sodium() {  # prefix version
  local source prefix=$1
  source=$(fetch_source libsodium "$2")
  # Debian's source carries no configure script; it is made as Debian's own build makes it.
  if [ ! -x "$source/configure" ]; then
    (cd "$source" && autoreconf -fi >"$prefix.autoreconf.log" 2>&1) ||
      { tail -n 40 "$prefix.autoreconf.log" >&2; return 1; }
    rm -f "$prefix.autoreconf.log"
  fi
  local build=$prefix.build
  rm -rf "$build" && mkdir -p "$build"
  # The stack protector of mingw-w64 needs libssp in every program that links the library.
  (cd "$build" && "$source/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
    --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
    CC="$(command -v ccache || true) x86_64-w64-mingw32-gcc-posix" \
    AR=x86_64-w64-mingw32-gcc-ar-posix RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix \
    >"$build.log" 2>&1) || { tail -n 40 "$build.log" >&2; return 1; }
  make -C "$build" -j"$jobs" install >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; return 1; }
  rm -rf "$build" "$build.log"
}

build_spng() {  # prefix version
  local source prefix=$1
  source=$(fetch_source libspng "$2")
  # zlib is Debian's mingw build (libz-mingw-w64-dev); a machine without it fails here.
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] ||
    { echo "the mingw zlib is missing: run scripts/install-deps.sh" >&2; return 1; }
  local build=$prefix.build
  rm -rf "$build" && mkdir -p "$build" "$prefix/include" "$prefix/lib"
  # The library is one C file; its CMake script cannot build the static library alone. Programs
  # that link it define SPNG_STATIC as well and link zlib after it.
  x86_64-w64-mingw32-gcc-posix -O2 -std=c99 -DSPNG_STATIC -c "$source/spng/spng.c" -o "$build/spng.o"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libspng.a" "$build/spng.o"
  cp "$source/spng/spng.h" "$prefix/include/"
  rm -rf "$build"
}

# Headers of CLI11, utfcpp and nlohmann's JSON as the Debian packages install them, in a folder of
# their own so that the cross build does not see the rest of /usr/include.
link_headers() {  # prefix
  mkdir -p "$1/include"
  ln -sfn /usr/include/CLI "$1/include/CLI"
  ln -sfn /usr/include/utf8cpp "$1/include/utf8cpp"
  ln -sfn /usr/include/nlohmann "$1/include/nlohmann"
}

prefixes=()
for library in libcurl4-openssl-dev:curl libbz2-dev:bzip2 libpugixml-dev:pugixml \
  libsodium-dev:sodium libspng-dev:spng; do
  read -r package version < <(source_of "${library%%:*}")
  [ -n "$version" ] || { echo "${library%%:*} is not installed: run scripts/install-deps.sh" >&2; exit 1; }
  prefix=$(prefix_of "$package" "$version")
  if [ ! -f "$prefix/.complete" ]; then
    echo "building $package $version for Windows" >&2
    rm -rf "$prefix"
    "build_${library##*:}" "$prefix" "$version"
    touch "$prefix/.complete"
  fi
  prefixes+=("$prefix")
done

read -r _ cli11 < <(source_of libcli11-dev)
read -r _ utfcpp < <(source_of libutfcpp-dev)
read -r _ json < <(source_of nlohmann-json3-dev)
[ -n "$json" ] || { echo "nlohmann-json3-dev is not installed: run scripts/install-deps.sh" >&2; exit 1; }
headers=$(prefix_of headers "cli11-$cli11-utfcpp-$utfcpp-json-$json")
link_headers "$headers"
prefixes+=("$headers")

(IFS=";"; echo "${prefixes[*]}")
