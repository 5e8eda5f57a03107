#!/usr/bin/env bash
# Start-up of the Windows launcher as players feel it: the time from starting the program under
# Wine to its window being mapped on the X server, against an empty frameless Win32 window
# started the same way (bench/win32/empty_window.cpp). Both run in the project's Wine prefix on
# one Xvfb, with the wineserver kept running between starts so that every start pays the same.
#
#   bench/win32/startup.sh [LAUNCHER_EXE [EMPTY_WINDOW_EXE]]    (ROUNDS=5, ROUND_TIMEOUT=30 s)
#
# The launcher is stamped with a server address where nothing listens: the window shows and the
# run fails later, which the figure does not include.
#
# A round is left out of the means, and listed apart, when a start did not show its window within
# ROUND_TIMEOUT seconds, or when the X server or the program was stopped (state T, SIGSTOP from
# outside, as a machine shared with other measurements does) at some moment of the round: such
# starts wait for the stop, not for Wine or the program.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
launcher=${1:-$repo/build/windows/src/window/win32/oakhelm-launcher.exe}
empty=${2:-$repo/build/windows/bench/win32/oakhelm-empty-window.exe}
packsmith=${OAK_PACKSMITH:-$repo/build/windows-host/tools/packsmith/packsmith}
rounds=${ROUNDS:-5}
round_timeout=${ROUND_TIMEOUT:-30}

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
xvfb=$!
read -r -t 30 display <&3

# Notes the moments when the X server or the program being started is stopped.
(
  while :; do
    for pid in $xvfb $(cat "$work/current" 2>/dev/null); do
      if [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) == T ]]; then
        date +%s%N >>"$work/stopped"
        break
      fi
    done
    sleep 0.1
  done
) &
pids+=($!)
export DISPLAY=:$display
export WINEPREFIX=${WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mshtml=;mscoree=;winemenubuilder.exe=d"
wineserver -p 60 2>/dev/null || true
wine cmd /c exit 0 >/dev/null 2>&1 || true

# Milliseconds from the start to the window named $2 being viewable; "timeout" when it did not show
# within the round's time, with "stopped" appended when a stop from outside fell into the round.
time_to_window() {  # exe title
  local start now figure stop
  start=$(date +%s%N)
  (cd "$work" && exec wine "$1") >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >"$work/current"
  until xwininfo -name "$2" 2>/dev/null | grep -q "IsViewable"; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended before its window showed" >&2; return 1; }
    if (($(date +%s%N) - start > round_timeout * 1000000000)); then
      figure=timeout
      break
    fi
    sleep 0.005
  done
  now=$(date +%s%N)
  : "${figure:=$(((now - start) / 1000000))}"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$work/current"
  if [[ -f $work/stopped ]]; then
    while read -r stop; do
      if ((stop >= start && stop <= now)); then
        figure="$figure stopped"
        break
      fi
    done <"$work/stopped"
  fi
  wineserver -k 2>/dev/null || true
  wineserver -p 60 2>/dev/null || true
  wine cmd /c exit 0 >/dev/null 2>&1 || true
  echo "$figure"
}

# The launcher's windows carry the layout's caption.
title=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["caption"])' \
  "$repo/resources/layout.json")
printf '%-10s %s\n' round "empty window (ms)  launcher (ms)"
for round in $(seq "$rounds"); do
  e=$(time_to_window empty.exe "Oakhelm empty window")
  l=$(time_to_window launcher.exe "$title")
  printf '%-10s %-18s %s\n' "$round" "$e" "$l"
  if [[ $e =~ ^[0-9]+$ && $l =~ ^[0-9]+$ ]]; then
    echo "$e $l" >>"$work/figures"
  else
    echo "$round" >>"$work/left-out"
  fi
done
if [[ -f $work/left-out ]]; then
  echo "left out of the means (a start timed out or was stopped from outside): rounds" \
    $(cat "$work/left-out")
fi
if [[ ! -f $work/figures ]]; then
  echo "no round without a timeout or a stop" >&2
  exit 1
fi
awk '{e += $1; l += $2} END {printf "mean       %-18.0f %.0f   (%.2fx, %d rounds)\n", e / NR, l / NR, l / e, NR}' "$work/figures"
