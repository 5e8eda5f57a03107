#!/usr/bin/env bash
# The project's test command: installs what is missing, builds everything with warnings as
# errors and runs the whole suite, then runs the engine's tests again under ASan+UBSan and under
# TSan, and gives the resource reader's fuzzer a short run.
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

echo "== build and test everything"
build build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/main --output-on-failure -j"$jobs"

echo "== engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DOAK_ENGINE_ONLY=ON -DOAK_SANITIZE=address,undefined
ctest --test-dir build/asan --output-on-failure -j"$jobs" -L engine

echo "== engine tests under ThreadSanitizer"
build build/tsan -DCMAKE_BUILD_TYPE=Debug -DOAK_ENGINE_ONLY=ON -DOAK_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L engine

if [ -f fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null; then
  echo "== fuzzing the resource reader for ${FUZZ_SECONDS:-30} s"
  CC=clang CXX=clang++ build build/fuzz -DCMAKE_BUILD_TYPE=Debug -DOAK_ENGINE_ONLY=ON -DOAK_FUZZ=ON
  for fuzzer in build/fuzz/fuzz/*_fuzz; do
    mkdir -p "build/fuzz/corpus/$(basename "$fuzzer")"
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 \
      "build/fuzz/corpus/$(basename "$fuzzer")" 2>&1 | tail -n 2
  done
fi
echo "== all tests passed"
