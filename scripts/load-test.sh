#!/usr/bin/env bash
# Load test of the production server setup: nginx serving the live publication (files.xml and the
# streams) and php-fpm running download.php, both from the configuration in server/, started
# unprivileged on 127.0.0.1 under a temporary folder. A generated client of a few hundred files
# (two of them bigger than 10 MiB compressed, fetched with GETs; the rest in download.php
# batches) is published, and 50 headless front-ends update at once, each in a folder of its own.
# Every client must end with exit code 0 and every file's digest equal to the published one, and
# every request must be answered 200. Prints the server's peak memory (the sum of the resident
# memory of all nginx and php-fpm processes, sampled every 0.1 s) and the clients' times.
#
#   bash scripts/load-test.sh [clients]     default 50
#
# BUILD_DIR chooses the build folder (default build/main); WORKERS the php-fpm workers (default
# 16); KEEP=1 keeps the temporary folder for a look afterwards. Run as root, the servers run as
# nobody; otherwise as the calling user.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build/main}")
clients=${1:-50}
workers=${WORKERS:-16}
bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target oakhelm-update oakhelm-publish >/dev/null
update=$build/src/frontends/cli/oakhelm-update
publish=$build/tools/publisher/oakhelm-publish

work=$(mktemp -d /tmp/oakhelm-load.XXXXXX)
chmod 755 "$work"
umask 022
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The client: 300 small files of 1 to 40 KiB, half noise and half text, in ten folders; the game
# executable; two files of 10 MiB of noise, whose streams pass the 10 MiB threshold (bzip2 makes
# noise slightly bigger).
client=$work/client
mkdir -p "$client/system" "$client/big"
head -c 2000000 /dev/urandom >"$client/system/l2.exe"
for i in $(seq 0 299); do
  folder=$client/data/$((i % 10))
  mkdir -p "$folder"
  kib=$(((i * 7919) % 40 + 1))
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((kib * 1024)) /dev/urandom >"$folder/file $i.dat"
  else
    seq -f "line %g of file $i" 1 $((kib * 40)) >"$folder/file $i.txt"
  fi
done
for i in 1 2; do head -c $((10 * 1048576)) /dev/urandom >"$client/big/big$i.bin"; done
files=$(find "$client" -type f | wc -l)
bytes=$(du -sb "$client" | cut -f1)
(cd "$client" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$work/expected.md5"

echo "Publishing $files files ($((bytes / 1000000)) MB)..."
"$publish" --client "$client" --out "$work/publications" --critical 'system/*.exe' \
  >"$work/publish.log" 2>&1 || { cat "$work/publish.log" >&2; exit 1; }

port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); echo explode(":", stream_socket_get_name($s, false))[1];')
# shellcheck source=scripts/update-server.sh
source scripts/update-server.sh
mkdir -p "$work/server"
WORKERS=$workers start_update_server "$work/server" "$work/publications" "127.0.0.1:$port"
pids+=("$fpm_pid" "$nginx_pid")
for _ in $(seq 100); do
  [ -S "$work/server/run/php-fpm.sock" ] && curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" || {
  echo "The servers did not start:" >&2
  cat "$work/server/run/nginx-error.log" "$work/server/run/php-fpm.log" >&2 2>/dev/null
  exit 1
}

# The server's memory: every process of the two masters, summed, sampled until the clients end.
sample_memory() {
  local peak=0 sum pids_now
  while [ ! -e "$work/clients-done" ]; do
    pids_now=$(
      echo "$nginx_pid"
      echo "$fpm_pid"
      pgrep -P "$nginx_pid" || true
      pgrep -P "$fpm_pid" || true
    )
    sum=$(ps -o rss= -p "$(echo $pids_now | tr ' ' ,)" | awk '{s += $1} END {print s + 0}')
    [ "$sum" -gt "$peak" ] && peak=$sum
    echo "$peak" >"$work/peak-kib"
    sleep 0.1
  done
}
sample_memory &
sampler=$!
idle_kib=$(ps -o rss= -p "$(echo $nginx_pid $fpm_pid $(pgrep -P "$nginx_pid") $(pgrep -P "$fpm_pid") | tr ' ' ,)" | awk '{s += $1} END {print s}')

# One client alone first: the time the machine needs for one update without contention.
mkdir -p "$work/alone"
alone_begin=$(date +%s.%N)
(cd "$work/alone" && "$update" --url "http://127.0.0.1:$port/" --game-path 'system\l2.exe' >"$work/alone.log" 2>&1) ||
  { echo "A single client failed: $(tail -3 "$work/alone.log")" >&2; exit 1; }
alone=$(awk "BEGIN {print $(date +%s.%N) - $alone_begin}")
rm -rf "$work/alone"
: >"$work/server/run/access.log"

echo "Starting $clients clients at once against http://127.0.0.1:$port/ ($workers php-fpm workers," \
  "$(nproc) processors, load average $(cut -d' ' -f1 /proc/loadavg))..."
started=$(date +%s.%N)
client_pids=()
for i in $(seq "$clients"); do
  player=$work/players/$i
  mkdir -p "$player"
  (
    cd "$player"
    begin=$(date +%s.%N)
    code=0
    "$update" --url "http://127.0.0.1:$port/" --game-path 'system\l2.exe' >"$work/players/$i.log" 2>&1 || code=$?
    end=$(date +%s.%N)
    echo "$i $code $(awk "BEGIN {print $end - $begin}")" >"$work/players/$i.result"
  ) &
  client_pids+=($!)
done
wait "${client_pids[@]}"
all=$(awk "BEGIN {print $(date +%s.%N) - $started}")
touch "$work/clients-done"
wait "$sampler"

failed=0
for i in $(seq "$clients"); do
  read -r _ code seconds <"$work/players/$i.result"
  player=$work/players/$i
  problem=""
  if [ "$code" != 0 ]; then
    problem="exit code $code"
  elif [ ! -f "$player/system/data.dat" ]; then
    problem="no data.dat"
  elif ! (cd "$player" && md5sum --quiet -c "$work/expected.md5" >"$work/players/$i.check" 2>&1); then
    problem="digests differ: $(head -3 "$work/players/$i.check")"
  elif [ "$(find "$player" -type f ! -path "$player/system/data.dat" | wc -l)" != "$files" ]; then
    problem="files beside the published ones"
  fi
  if [ -n "$problem" ]; then
    failed=$((failed + 1))
    echo "client $i: $problem (log: $work/players/$i.log)" >&2
  fi
done
# CPU time of the servers: live processes, and the workers that ended, counted by their master.
ticks=$(getconf CLK_TCK)
server_cpu=$(
  for pid in $nginx_pid $fpm_pid $(pgrep -P "$nginx_pid") $(pgrep -P "$fpm_pid"); do
    cat "/proc/$pid/stat" 2>/dev/null
  done | sed 's/.*) //' | awk -v t="$ticks" '{s += $12 + $13 + $14 + $15} END {printf "%.1f", s / t}'
)
gets=$(grep -c '"GET /.*\.bz2 HTTP' "$work/server/run/access.log" || true)
posts=$(grep -c '"POST /download.php ' "$work/server/run/access.log" || true)
not_ok=$(awk '$9 != 200' "$work/server/run/access.log" | wc -l)
times=$(cut -d' ' -f3 "$work"/players/*.result | sort -n)
median=$(echo "$times" | awk '{t[NR] = $1} END {print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2}')
slowest=$(echo "$times" | tail -1)
peak_kib=$(cat "$work/peak-kib")

echo
echo "Clients:            $clients at once, $((clients - failed)) with every file right, $failed failed"
echo "Requests:           $gets stream GETs, $posts download.php batches, $not_ok answered other than 200"
echo "One client alone:   $(printf %.2f "$alone") s"
echo "Client time:        median $(printf %.2f "$median") s, slowest $(printf %.2f "$slowest") s, all done after $(printf %.2f "$all") s"
echo "Server memory:      peak $((peak_kib / 1024)) MiB RSS (nginx + php-fpm, $((idle_kib / 1024)) MiB idle)"
echo "Server CPU:         $server_cpu s (nginx + php-fpm, from their start)"
echo "Served per client:  $files files, $((bytes / 1000000)) MB"
[ "$failed" -eq 0 ] && [ "$not_ok" -eq 0 ] || exit 1
