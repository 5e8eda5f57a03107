#!/bin/bash
# Builds the benchmarks in Release and runs them, then prints every figure in one table.
#   bench/run.sh              all five: a (full check), b (install), c (batches), d (memory),
#                             e (the decoder alone on a stream of one-byte blocks)
#   bench/run.sh a c          only those
#   ROUNDS=3 bench/run.sh     rounds per benchmark (default 2; every figure is given per round)
# Generated data stays in build/bench/data and is reused; the first run makes it (a few minutes).
# The machine's load shows in every figure: run when it is quiet, and compare rounds.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build/bench}
rounds=${ROUNDS:-2}
cd "$repo"

# The top level builds bench/ when OAK_BENCH is on; until it knows the option, a small top
# level of our own adds the project and bench/ side by side.
if grep -q OAK_BENCH CMakeLists.txt; then
  source_dir=$repo
  options=(-DOAK_BENCH=ON)
else
  source_dir=$repo/build/bench-top
  mkdir -p "$source_dir"
  cat >"$source_dir/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(oakhelm_bench LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_subdirectory("$repo" oakhelm)
add_compile_options(-Wall -Wextra -Werror)
add_subdirectory("$repo/bench" bench)
EOF
  options=()
fi
# A cache made from the other source folder is dropped; the generated data is kept.
if [[ -f $build/CMakeCache.txt ]] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null

declare -A programs=([a]=full_check [b]=install [c]=batches [d]=memory [e]=decoder)
chosen=("$@")
[[ ${#chosen[@]} -eq 0 ]] && chosen=(a b c d e)
targets=()
for letter in "${chosen[@]}"; do
  [[ -n ${programs[$letter]:-} ]] || { echo "unknown benchmark '$letter' (a, b, c, d or e)" >&2; exit 2; }
  targets+=("oak_bench_${programs[$letter]}")
done
cmake --build "$build" -j2 --target "${targets[@]}"

log=$build/results-$(date +%Y%m%d-%H%M%S).log
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) logical processors" | tee "$log"
for target in "${targets[@]}"; do
  program=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
  echo "== $target" | tee -a "$log"
  "$program" --rounds "$rounds" --data "$build/data" 2>&1 | tee -a "$log"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"

echo
echo "Figures (goals: a and b within 10% of the public tools, b no slower than lbzip2 -dc -n2 and"
echo "1.8x faster than with libbz2, c at least 10x faster than one GET per file (its static-only"
echo "row, a server without download.php, is shown beside the download.php row), d within 10% of"
echo "lbzip2 -dc -n2 and under 64 MiB with two decoding threads whatever the file size, e no slower"
echo "than libbz2 on blocks of one byte); ratios are"
echo "engine/tools unless named:"
{
  printf 'benchmark\tfigure\tvalue\tunit\n'
  grep '^RESULT' "$log" | cut -f2-
} | column -t -s $'\t'
echo "(log: $log)"
