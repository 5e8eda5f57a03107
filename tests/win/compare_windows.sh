#!/usr/bin/env bash
# The same skin and layout shown by the Qt launcher (Linux) and by oakhelm-launcher.exe under
# Wine, each alone on a 1024 x 768 Xvfb, compared pixel by pixel over the window's 800 x 600
# outside the label texts (the layout's TLabel rectangles are blacked out in both pictures). Both
# launchers are stamped with a server address where nothing listens, so both end in the same
# state. Prints the share of equal pixels (ImageMagick's compare -metric AE -fuzz 3%) and
# writes both screenshots and the difference picture to OUT_DIR.
#
#   tests/win/compare_windows.sh LINUX_LAUNCHER LAUNCHER_EXE PACKSMITH [OUT_DIR]
set -euo pipefail
linux=${1:?usage: compare_windows.sh LINUX_LAUNCHER LAUNCHER_EXE PACKSMITH [OUT_DIR]}
exe=${2:?}
packsmith=${3:?}
out=${4:-$PWD/screenshots}
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-compare-XXXXXX")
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

# Shows one launcher, started in `folder`, on a fresh Xvfb and takes the screen once its state has
# settled. Both processes are in pids until they are ended, so that a failure ends them too.
shoot() {  # folder command... ; the picture goes to $shot
  local folder=$1
  shift
  exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>/dev/null)
  pids+=($!)
  read -r -t 30 display <&3
  (cd "$folder" && DISPLAY=:$display exec "$@") >"$work/run.log" 2>&1 &
  pids+=($!)
  sleep "${SETTLE:-8}"
  DISPLAY=:$display import -window root "$shot"
  # Each toolkit rounds the centring its own way: the window's place is read, not assumed.
  DISPLAY=:$display xwininfo -name "$title" >"$shot.where"
  local i
  for i in 1 2; do
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  done
}

# Connections wait in the listening socket's backlog: the request is never read.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16); time.sleep(3600)' "$port" &
pids+=($!)
title=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["caption"])' \
  "$repo/resources/layout.json")

mkdir -p "$work/linux" "$work/wine"
cp "$linux" "$work/linux/launcher"
cp "$exe" "$work/wine/launcher.exe"
for program in "$work/linux/launcher" "$work/wine/launcher.exe"; do
  "$packsmith" settings "$program" --url "http://127.0.0.1:$port/" --skip-shortcut 1 >/dev/null
done
shot=$out/compare-qt.png
# Qt WebEngine runs without its sandbox where the tests run as root.
shoot "$work/linux" env QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" ./launcher
shot=$out/compare-wine.png
shoot "$work/wine" bash "$repo/scripts/wine-run.sh" ./launcher.exe

# The labels' rectangles come from the layout.
read -r width height < <(python3 -c "import json, sys; l = json.load(open(sys.argv[1])); print(l[\"width\"], l[\"height\"])" "$repo/resources/layout.json")
rectangles=$(python3 - "$repo/resources/layout.json" <<'PY'
import json, sys
layout = json.load(open(sys.argv[1]))
for control in layout["controls"]:
    if control.get("class") == "TLabel":
        x, y, w, h = control["bounds"]
        print(f"rectangle {x},{y} {x + w - 1},{y + h - 1}")
PY
)
for side in qt wine; do
  left=$(awk '/Absolute upper-left X/ {print $NF}' "$out/compare-$side.png.where")
  top=$(awk '/Absolute upper-left Y/ {print $NF}' "$out/compare-$side.png.where")
  [ -n "$left" ] && [ -n "$top" ] || { echo "the $side window did not show" >&2; exit 1; }
  echo "$side window at $left, $top"
  rm -f "$out/compare-$side.png.where"
  convert "$out/compare-$side.png" -crop "${width}x${height}+$left+$top" +repage \
    -fill black -draw "$rectangles" "$work/$side.png"
done
different=$(compare -metric AE -fuzz 3% "$work/qt.png" "$work/wine.png" "$out/compare-difference.png" 2>&1 >/dev/null || true)
total=$((width * height))
python3 - "$different" "$total" <<'PY'
import sys
different, total = float(sys.argv[1]), int(sys.argv[2])
print(f"equal pixels outside the labels: {100 * (total - different) / total:.2f}% "
      f"({int(different)} of {total} differ by more than 3%)")
PY
echo "screenshots: $out/compare-qt.png $out/compare-wine.png; difference: $out/compare-difference.png"
