#!/usr/bin/env bash
# Builds the Windows programs into build/windows/: oakhelm-update.exe and oakhelm-launcher.exe (each
# one static executable that needs only Windows' own DLLs) and the test programs, cross-compiled
# with Debian's mingw-w64 (x86-64, posix threads). The libraries come from
# scripts/build-windows-deps.sh (cached under build/windows-deps/). The default settings and
# messages, and the launcher's font, skin and layout, are stamped in by a packsmith built for this
# machine ($OAK_PACKSMITH when set, else one built in build/windows-host/); the default skin is
# painted by that host build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-2}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

deps=$(bash scripts/build-windows-deps.sh | tail -n 1)

cmake -S . -B build/windows-host -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
packsmith=${OAK_PACKSMITH:-}
if [ -z "$packsmith" ]; then
  cmake --build build/windows-host -j"$jobs" --target packsmith
  packsmith=$root/build/windows-host/tools/packsmith/packsmith
fi
# The default skin, and the publisher that the launcher's test under Wine publishes a client with.
cmake --build build/windows-host -j"$jobs" --target oak_default_skin oakhelm-publish

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOAK_WINDOWS_DEPS="$deps" -DOAK_PACKSMITH="$(realpath "$packsmith")" -DOAK_WERROR=ON \
  -DOAK_HOST_SKIN_DIR="$root/build/windows-host/skin" \
  -DOAK_HOST_PUBLISH="$root/build/windows-host/tools/publisher/oakhelm-publish" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/windows -j"$jobs"
