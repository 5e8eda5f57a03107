#!/usr/bin/env bash
# The project's test command: installs what is missing, checks the formatting, builds everything
# with warnings as errors and runs the whole suite, builds the Windows programs and runs their
# tests under Wine, then runs the tests that need no window again under ASan+UBSan and under
# TSan, and gives every fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${JOBS:-2}
build() {  # folder, cmake options...
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DOAK_WERROR=ON "$@" >/dev/null
  cmake --build "$folder" -j"$jobs"
}

echo "== formatting"
bash scripts/check-format.sh

echo "== build and test everything"
# The headless front-end's cases run a second time with the Windows program under Wine (label win).
# The benchmarks are built too, so that they keep compiling; bench/run.sh runs them.
build build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAK_BENCH=ON \
  -DOAK_WINDOWS_UPDATE_BINARY="$PWD/build/windows/src/frontends/cli/oakhelm-update.exe"
ctest --test-dir build/main --output-on-failure -j"$jobs" -LE "^win$"

echo "== the Windows programs, cross-compiled with mingw-w64 and tested under Wine"
windows_start=$SECONDS
OAK_PACKSMITH=build/main/tools/packsmith/packsmith JOBS=$jobs bash scripts/build-windows.sh
# One at a time: Wine programs started together share one wineserver, and a window test whose
# wineserver was started for another program (another Xvfb, or none) may fail to create its
# windows.
ctest --test-dir build/windows --output-on-failure -j1
ctest --test-dir build/main --output-on-failure -j"$jobs" -L "^win$"
echo "== the Windows part took $((SECONDS - windows_start)) s"

# The sanitizer builds run every test program that does not need a window: the engine, the
# platform layer, the file formats, the skin core, the headless front-end and the operator tools
# (the publisher's workers too).
sanitized_targets=(oak_platform_tests oak_formats_tests oak_engine_tests oak_support_tests oak_skin_tests
  oak_cli_tests oak_tool_tests)
sanitized_labels='^(engine|skin|cli|tools)$'
sanitized() {  # folder, sanitizers
  cmake -S . -B "$1" -G Ninja -DOAK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DOAK_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$jobs" --target "${sanitized_targets[@]}"
}

echo "== engine, headless and tool tests under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitized build/asan address,undefined
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp" \
  ctest --test-dir build/asan --output-on-failure -j"$jobs" -L "$sanitized_labels"

echo "== engine, headless and tool tests under ThreadSanitizer"
sanitized build/tsan thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L "$sanitized_labels"

if [ -f fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null; then
  echo "== every fuzz target for ${FUZZ_SECONDS:-30} s"
  CC=clang CXX=clang++ build build/fuzz -DCMAKE_BUILD_TYPE=Debug -DOAK_ENGINE_ONLY=ON -DOAK_FUZZ=ON
  for fuzzer in build/fuzz/fuzz/*_fuzz; do
    mkdir -p "build/fuzz/corpus/$(basename "$fuzzer")"
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 \
      "$PWD/build/fuzz/corpus/$(basename "$fuzzer")" 2>&1 | tail -n 2
  done
fi
echo "== all tests passed"
