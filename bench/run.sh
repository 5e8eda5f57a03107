#!/bin/bash
# Builds the benchmarks in Release and runs them, then prints every figure in one table.
#   bench/run.sh              all six: a (full check), b (install), c (batches), d (memory),
#                             e (install over a rate-limited link that drops connections),
#                             f (the decoder alone on a stream of one-byte blocks)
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

declare -A programs=([a]=full_check [b]=install [c]=batches [d]=memory [e]=bad_link [f]=decoder)
chosen=("$@")
[[ ${#chosen[@]} -eq 0 ]] && chosen=(a b c d e f)
targets=()
for letter in "${chosen[@]}"; do
  [[ -n ${programs[$letter]:-} ]] || { echo "unknown benchmark '$letter' (a to f)" >&2; exit 2; }
  targets+=("oak_bench_${programs[$letter]}")
done
cmake --build "$build" -j2 --target "${targets[@]}"

# (e) runs in a network namespace of its own whose loopback tc's tbf limits to 20 MB/s: the
# downloading programs and the benchmark's proxy talk through it, the proxy and the server over
# unix sockets, so that only what a player's line carries passes the limit. Making one needs root
# (CAP_NET_ADMIN); without it (e) runs on the machine's own loopback, not limited, and says so.
link_rate=20000000
namespace=""
remove_namespace() { [[ -z $namespace ]] || ip netns delete "$namespace" 2>/dev/null || true; }
trap remove_namespace EXIT
limited_link() {  # command...: runs it behind the limited link, or as it is
  if [[ $(id -u) -eq 0 ]] && command -v ip >/dev/null && command -v tc >/dev/null &&
    ip netns add "oakhelm-bench-$$" 2>/dev/null; then
    namespace=oakhelm-bench-$$
    ip netns exec "$namespace" ip link set lo up
    # 160 Mbit/s = 20 MB/s; the burst holds a few of the loopback's 64 KiB packets.
    ip netns exec "$namespace" tc qdisc add dev lo root tbf rate 160mbit burst 512kb latency 50ms
    echo "  network namespace $namespace: loopback limited to 20 MB/s ($(ip netns exec "$namespace" tc qdisc show dev lo))"
    ip netns exec "$namespace" "$@" --rate "$link_rate"
    remove_namespace
    namespace=""
  else
    echo "  not root or no network namespace: the link is NOT limited; the wall times are not" \
      "compared with a limit"
    "$@" --rate 0
  fi
}

log=$build/results-$(date +%Y%m%d-%H%M%S).log
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) logical processors" | tee "$log"
for target in "${targets[@]}"; do
  program=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
  echo "== $target" | tee -a "$log"
  if [[ $target == oak_bench_bad_link ]]; then
    limited_link "$program" --rounds "$rounds" --data "$build/data" 2>&1 | tee -a "$log"
  else
    "$program" --rounds "$rounds" --data "$build/data" 2>&1 | tee -a "$log"
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"

echo
echo "Figures (goals: a and b within 10% of the public tools, b no slower than lbzip2 -dc -n2 and"
echo "1.8x faster than with libbz2, c at least 10x faster than one GET per file (its static-only"
echo "row, a server without download.php, is shown beside the download.php row), d within 10% of"
echo "lbzip2 -dc -n2 and under 64 MiB with two decoding threads whatever the file size, e everything"
echo "in one run within 1.10x of the link's limit and 1.02x of the streams' bytes, f no slower"
echo "than libbz2 on blocks of one byte); ratios are"
echo "engine/tools unless named:"
{
  printf 'benchmark\tfigure\tvalue\tunit\n'
  grep '^RESULT' "$log" | cut -f2-
} | column -t -s $'\t'
echo "(log: $log)"
