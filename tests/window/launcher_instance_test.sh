#!/usr/bin/env bash
# One launcher at a time, with the built launcher on a real X server (a Windows launcher, ending
# in .exe, under Wine). The launcher's server refuses connections, so the first launcher stays
# open after its failed update. A second start of the same file must end by itself with exit
# code 0 while the first goes on (the Linux launcher also reports on stderr that it was called to
# the front); a copy of the launcher in another game folder is not blocked and opens its window.
# A screenshot at the end shows both launchers.
#
#   launcher_instance_test.sh LAUNCHER PACKSMITH [SCREENSHOT_DIR]
#
# Exits with 77 (skipped) when Xvfb, xwininfo, ImageMagick's import (or wine) is missing.
set -euo pipefail

launcher=${1:?usage: launcher_instance_test.sh LAUNCHER PACKSMITH [SCREENSHOT_DIR]}
packsmith=${2:?}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
shots=${3:-$(dirname "$launcher")/screenshots}

under_wine=false
name=launcher
case $launcher in *.exe) under_wine=true name=launcher-$$.exe ;; esac

fail() {
  echo "launcher_instance_test: $*" >&2
  exit 1
}

tools=(Xvfb xwininfo import)
if $under_wine; then tools+=(wine); fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "launcher_instance_test: $tool is not installed, skipped" >&2
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-instance-XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if $under_wine; then
    # The launchers under Wine have this run's own name.
    bash "$source_dir/scripts/wine-run.sh" taskkill /F /IM "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

run() { # folder log: runs the launcher of that folder in it
  cd "$1"
  if $under_wine; then exec bash "$source_dir/scripts/wine-run.sh" "./$name" >"$2" 2>&1; fi
  export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
  exec "./$name" >"$2" 2>&1
}

for folder in first other; do
  mkdir -p "$work/$folder"
  cp "$launcher" "$work/$folder/$name"
  "$packsmith" settings "$work/$folder/$name" --url http://127.0.0.1:9/ --skip-shortcut 1 >/dev/null
done

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$display
if $under_wine; then
  bash "$source_dir/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
fi

windows() { xwininfo -root -children 2>/dev/null | grep -c '^ *0x' || true; }
# Waits (bounded) until more than $1 windows are on the screen.
wait_for_window() {
  local i
  for i in $(seq 600); do
    [ "$(windows)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

before=$(windows)
(run "$work/first" "$work/first.log") &
pids+=($!)
first=$!
wait_for_window "$before" || fail "the first launcher shows no window: $(cat "$work/first.log")"
# The first launcher claims its file before it makes any window; give its window time to map.
sleep 2
kill -0 "$first" 2>/dev/null || fail "the first launcher ended: $(cat "$work/first.log")"

status=0
timeout 60 bash -c "$(declare -f run); under_wine=$under_wine name=$name source_dir=$source_dir run '$work/first' '$work/second.log'" ||
  status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status (124: it did not end): $(cat "$work/second.log")"
kill -0 "$first" 2>/dev/null || fail "the first launcher ended with the second start"
if ! $under_wine; then
  for _ in $(seq 100); do
    grep -q "brought this launcher to the front" "$work/first.log" && break
    sleep 0.1
  done
  grep -q "brought this launcher to the front" "$work/first.log" ||
    fail "the first launcher did not hear the second start: $(cat "$work/first.log")"
fi

# Another game folder's launcher is another lock: it stays and shows its window.
(run "$work/other" "$work/other.log") &
pids+=($!)
other=$!
now=$(windows)
wait_for_window "$now" || fail "the launcher of another folder shows no window: $(cat "$work/other.log")"
sleep 3
kill -0 "$other" 2>/dev/null || fail "the launcher of another folder did not stay: $(cat "$work/other.log")"
kill -0 "$first" 2>/dev/null || fail "the first launcher ended"

mkdir -p "$shots"
shot=$shots/launcher-instance$($under_wine && echo -wine || true).png
import -window root "$shot"
echo "A second start ended at once and left the first launcher open; screenshot: $shot"
