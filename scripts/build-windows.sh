#!/usr/bin/env bash
# Builds the Windows programs into build/windows/: oakhelm-update.exe (one static executable that
# needs only Windows' own DLLs) and the engine's and platform layer's test programs, cross-compiled
# with Debian's mingw-w64 (x86-64, posix threads). The libraries come from
# scripts/build-windows-deps.sh (cached under build/windows-deps/). The default settings and
# messages are stamped in by a packsmith built for this machine: $OAK_PACKSMITH when set, else
# one built in build/windows-host/.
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

packsmith=${OAK_PACKSMITH:-}
if [ -z "$packsmith" ]; then
  cmake -S . -B build/windows-host -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build build/windows-host -j"$jobs" --target packsmith
  packsmith=$root/build/windows-host/tools/packsmith/packsmith
fi

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOAK_WINDOWS_DEPS="$deps" -DOAK_PACKSMITH="$(realpath "$packsmith")" -DOAK_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/windows -j"$jobs"
