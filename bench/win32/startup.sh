#!/usr/bin/env bash
# Start-up of the Windows launcher as players feel it: the time from starting the program under
# Wine to its window being mapped on the X server, against an empty frameless Win32 window
# started the same way (bench/win32/empty_window.cpp). Both run in the project's Wine prefix on
# one Xvfb, with the wineserver kept running between starts so that every start pays the same.
#
#   bench/win32/startup.sh [LAUNCHER_EXE [EMPTY_WINDOW_EXE]]    (ROUNDS=5 by default)
#
# The launcher is stamped with a server address where nothing listens: the window shows and the
# run fails later, which the figure does not include.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
launcher=${1:-$repo/build/windows/src/window/win32/oakhelm-launcher.exe}
empty=${2:-$repo/build/windows/bench/win32/oakhelm-empty-window.exe}
packsmith=${OAK_PACKSMITH:-$repo/build/windows-host/tools/packsmith/packsmith}
rounds=${ROUNDS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-startup-XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$launcher" "$work/launcher.exe"
cp "$empty" "$work/empty.exe"
"$packsmith" settings "$work/launcher.exe" --url http://127.0.0.1:9/ --skip-shortcut 1 >/dev/null

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>/dev/null)
pids+=($!)
read -r -t 30 display <&3
export DISPLAY=:$display
export WINEPREFIX=${WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mshtml=;mscoree=;winemenubuilder.exe=d"
wineserver -p 60 2>/dev/null || true
wine cmd /c exit 0 >/dev/null 2>&1 || true

# Milliseconds from the start to the window named $2 being viewable.
time_to_window() {  # exe title
  local start now
  start=$(date +%s%N)
  (cd "$work" && exec wine "$1") >/dev/null 2>&1 &
  local pid=$!
  until xwininfo -name "$2" 2>/dev/null | grep -q "IsViewable"; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended before its window showed" >&2; return 1; }
    sleep 0.005
  done
  now=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -p 60 2>/dev/null || true
  wine cmd /c exit 0 >/dev/null 2>&1 || true
  echo $(((now - start) / 1000000))
}

# The launcher's windows carry the layout's caption.
title=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["caption"])' \
  "$repo/resources/layout.json")
printf '%-10s %s\n' round "empty window (ms)  launcher (ms)"
for round in $(seq "$rounds"); do
  e=$(time_to_window empty.exe "Oakhelm empty window")
  l=$(time_to_window launcher.exe "$title")
  printf '%-10s %-18s %s\n' "$round" "$e" "$l"
  echo "$e $l" >>"$work/figures"
done
awk '{e += $1; l += $2} END {printf "mean       %-18.0f %.0f   (%.2fx)\n", e / NR, l / NR, l / e}' "$work/figures"
