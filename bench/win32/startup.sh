#!/usr/bin/env bash
# Start-up of the Windows launcher as players see it: the time from starting the program under
# Wine to its first complete frame (both windows shown, the background's picture set, the
# foreground's first paint done with every control in its first picture and the status caption in
# the skin's font), against an empty frameless Win32 window started the same way
# (bench/win32/empty_window.cpp) to its first paint. Each program writes the time of its first
# frame into the file named by OAK_FIRST_FRAME_MARK. Both run in the project's Wine prefix on one
# Xvfb; the wineserver is started afresh and warmed before every start, so that every start pays
# the same.
#
#   bench/win32/startup.sh [LAUNCHER_EXE [EMPTY_WINDOW_EXE]]    (ROUNDS=5, ROUND_TIMEOUT=30 s)
#
# The launcher is stamped with the address of a server that takes connections and never answers:
# the window stays as a player sees it while the update list is being fetched. A start without
# its first frame within ROUND_TIMEOUT seconds counts as "timeout" and its round is left out of
# the figures; every wait of the script is bounded, so that it always ends.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
launcher=${1:-$repo/build/windows/src/frontends/win32/oakhelm-launcher.exe}
empty=${2:-$repo/build/windows/bench/win32/oakhelm-empty-window.exe}
packsmith=${OAK_PACKSMITH:-$repo/build/windows-host/tools/packsmith/packsmith}
rounds=${ROUNDS:-5}
round_timeout=${ROUND_TIMEOUT:-30}

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-startup-XXXXXX")
pids=()
cleanup() {
  local i
  timeout 30 wineserver -k 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$launcher" "$work/launcher.exe"
cp "$empty" "$work/empty.exe"
# A listening socket that never accepts: connections complete and wait.
exec 4< <(exec python3 "$repo/bench/silent_server.py")
pids+=($!)
read -r -t 30 port <&4
"$packsmith" settings "$work/launcher.exe" --url "http://127.0.0.1:$port/" --skip-shortcut 1 \
  >/dev/null

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>/dev/null)
pids+=($!)
read -r -t 30 display <&3
export DISPLAY=:$display
export WINEPREFIX=${WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mshtml=;mscoree=;winemenubuilder.exe=d"

# A fresh wineserver, kept for a minute between programs, with Wine's own start-up done once.
fresh_wineserver() {
  timeout 30 wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  timeout 30 wineserver -p 60 2>/dev/null || true
  timeout 120 wine cmd /c exit 0 >/dev/null 2>&1 || true
}

# Milliseconds from the start to the program's first complete frame, or "timeout".
time_to_frame() {  # exe
  local start figure= mark=$work/first-frame
  rm -f "$mark"
  fresh_wineserver
  start=$(date +%s%N)
  # The mark's name as Windows sees it: Wine's drive Z: is the root.
  (cd "$work" && OAK_FIRST_FRAME_MARK="Z:$mark" exec wine "$1") >/dev/null 2>&1 &
  local pid=$!
  until [[ -s $mark ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$1 ended before its first frame" >&2
      return 1
    fi
    if (($(date +%s%N) - start > round_timeout * 1000000000)); then
      figure=timeout
      break
    fi
    sleep 0.002
  done
  : "${figure:=$((($(cat "$mark") - start) / 1000000))}"
  # Every process of the prefix ends with its wineserver; the program is then waited for.
  kill "$pid" 2>/dev/null || true
  timeout 30 wineserver -k 2>/dev/null || true
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$figure"
}

printf '%-10s %s\n' round "empty window (ms)  launcher (ms)"
for round in $(seq "$rounds"); do
  e=$(time_to_frame empty.exe)
  l=$(time_to_frame launcher.exe)
  printf '%-10s %-18s %s\n' "$round" "$e" "$l"
  if [[ $e =~ ^[0-9]+$ && $l =~ ^[0-9]+$ ]]; then
    echo "$e $l" >>"$work/figures"
  else
    echo "$round" >>"$work/left-out"
  fi
done
if [[ -f $work/left-out ]]; then
  echo "left out (a start timed out): rounds" $(cat "$work/left-out")
fi
if [[ ! -f $work/figures ]]; then
  echo "no round without a timeout" >&2
  exit 1
fi
bash "$repo/bench/startup_figures.sh" "$work/figures"
