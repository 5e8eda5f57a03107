#!/usr/bin/env bash
# Start-up of the Linux launcher as players see it: the time from starting the program to its
# first complete frame (both windows mapped and painted, every control in its first picture, the
# status caption in the skin's font) having reached the X server, against an empty frameless Qt
# window started the same way (bench/qt/empty_window.cpp). Each program writes the time of its
# first frame into the file named by OAK_FIRST_FRAME_MARK. Both run on one Xvfb.
#
#   bench/qt/startup.sh [LAUNCHER [EMPTY_WINDOW [PACKSMITH]]]    (ROUNDS=10 by default)
#
# The launcher is stamped with the address of a server that takes connections and never answers:
# the window stays as a player sees it while the update list is being fetched.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build/main}
launcher=${1:-$build/src/frontends/qt/oakhelm-launcher}
empty=${2:-$build/bench/qt/oakhelm-empty-window-qt}
packsmith=${3:-$build/tools/packsmith/packsmith}
rounds=${ROUNDS:-10}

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

cp "$launcher" "$work/launcher"
# A listening socket that never accepts: connections complete and wait.
exec 4< <(exec python3 "$repo/bench/silent_server.py")
pids+=($!)
read -r -t 30 port <&4
"$packsmith" settings "$work/launcher" --url "http://127.0.0.1:$port/" --skip-shortcut 1 >/dev/null

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1024x768x24 2>/dev/null)
pids+=($!)
read -r -t 30 display <&3
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME/Desktop"
# The news panel's browser refuses to start as root with its sandbox (the benchmark may run as
# root, as the tests do).
if [[ $(id -u) == 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
fi

# Milliseconds from the start to the program's first complete frame.
time_to_frame() {  # program
  local start mark=$work/first-frame
  rm -f "$mark"
  start=$(date +%s%N)
  # A session of its own, so that the browser's helper processes end with it.
  (cd "$work" && OAK_FIRST_FRAME_MARK=$mark exec setsid "$1") >"$work/output" 2>&1 &
  local pid=$!
  until [[ -s $mark ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$1 ended before its first frame:" >&2
      tail -n 5 "$work/output" >&2
      return 1
    fi
    sleep 0.002
  done
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $((($(cat "$mark") - start) / 1000000))
}

# One start of each first, so that both are read from the page cache.
time_to_frame "$empty" >/dev/null
time_to_frame "$work/launcher" >/dev/null
printf '%-10s %s\n' round "empty window (ms)  launcher (ms)"
for round in $(seq "$rounds"); do
  e=$(time_to_frame "$empty")
  l=$(time_to_frame "$work/launcher")
  printf '%-10s %-18s %s\n' "$round" "$e" "$l"
  echo "$e $l" >>"$work/figures"
done
bash "$repo/bench/startup_figures.sh" "$work/figures"
