#!/usr/bin/env bash
# The example skin (examples/skin) made into a launcher with the commands of the operator guide
# (docs/operators.md), in their order: settings, font, texts, strips, pictures, layout, icon,
# show, then publishing the stamped launcher with the client. The launcher then runs under Xvfb
# against that server, served as the guide says for php -S; a screenshot is kept and read back
# pixel by pixel to see the example skin's colours where the example puts them. The player's
# desktop gets the shortcut, the applications entry and the example's icon. A second
# publication then reaches the player's next start through the same server.
#
#   example_skin_test.sh BUILD_DIR [SCREENSHOT_DIR]
#
# SCREENSHOT_DIR defaults to $OAK_SCREENSHOT_DIR, then BUILD_DIR/screenshots. The programs are
# taken from BUILD_DIR unless OAK_LAUNCHER_BINARY, OAK_PACKSMITH_BINARY or OAK_PUBLISH_BINARY
# name them. Exits with 77 (skipped) when Xvfb, ImageMagick or php is missing.
set -euo pipefail

build=${1:?usage: example_skin_test.sh BUILD_DIR [SCREENSHOT_DIR]}
shots=${2:-${OAK_SCREENSHOT_DIR:-$build/screenshots}}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
launcher=${OAK_LAUNCHER_BINARY:-$build/src/frontends/qt/oakhelm-launcher}
packsmith=${OAK_PACKSMITH_BINARY:-$build/tools/packsmith/packsmith}
publish=${OAK_PUBLISH_BINARY:-$build/tools/publisher/oakhelm-publish}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

fail() {
  echo "example_skin_test: $*" >&2
  exit 1
}

for tool in Xvfb import convert php python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "example_skin_test: $tool is not installed, skipped" >&2
    exit 77
  fi
done
for program in "$launcher" "$packsmith" "$publish"; do
  [ -x "$program" ] || fail "$program is not built"
done
[ -f "$font" ] || fail "$font is missing (Debian package fonts-dejavu-core)"

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-example-skin-XXXXXX")
pids=()
cleanup() {
  # Only what this script started, newest first.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "${OAK_EXAMPLE_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

run() {
  "$@" >>"$work/commands.log" 2>&1 || fail "$* failed: $(tail -5 "$work/commands.log")"
}

# The operator's own copy of the example, so that the strips written into it stay out of the
# repository.
skin=$work/my-skin
cp -r "$source_dir/examples/skin" "$skin"
mkdir -p "$work/client/system"
printf 'the game\n' >"$work/client/system/l2.exe"
printf '[Engine]\nLanguage=en\n' >"$work/client/system/l2.ini"
cp "$launcher" "$work/client/oakhelm-launcher"
L=$work/client/oakhelm-launcher

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The server's root is the publisher's folder and the address names its link to the live
# publication: PHP's server resolves its root once, so a root of current/ would keep serving
# the first publication.
url=http://127.0.0.1:$port/current/

run "$packsmith" settings "$L" --url "$url" --game-path 'system\l2.exe' --shortcut Tidewater \
  --skip-shortcut 0
run "$packsmith" font "$L" "$font" --name DejaVuSans
run "$packsmith" strings "$L" "$skin/messages.txt"
run "$packsmith" strip "$skin/frames/start" "$skin/pack/54.png"
run "$packsmith" strip "$skin/frames/start-over" "$skin/pack/55.png"
run "$packsmith" strip "$skin/frames/start" "$skin/pack/154.png"
run "$packsmith" strip "$skin/frames/start-over" "$skin/pack/155.png"
run "$packsmith" pack "$L" "$skin/pack"
run "$packsmith" layout "$L" "$skin/layout.json" "$skin/layout"
run "$packsmith" icon "$L" "$skin/icon.png"
"$packsmith" show "$L" >"$work/show.txt" 2>&1 || fail "packsmith show failed"
grep -q "updateUrl *\"$url\"" "$work/show.txt" || fail "show does not print the address: $(cat "$work/show.txt")"
grep -q 'Image pack (data 1): 13 pictures' "$work/show.txt" ||
  fail "show does not list the example's pack: $(cat "$work/show.txt")"
# The example's font replaced the built launcher's, which no table names any more.
grep -q 'table 0 *"DejaVuSans" ' "$work/show.txt" || fail "show does not list the font: $(cat "$work/show.txt")"
grep -qi 'garamond' "$work/show.txt" && fail "the built launcher's font is still there: $(cat "$work/show.txt")"
# Published last, so that the launcher in files.xml is the stamped one and the players'
# launchers do not replace themselves with another.
# The address is this machine's, which the publisher must be told is intended.
run "$publish" --client "$work/client" --out "$work/server" --self "$L" --allow-local-url
# PHP's server runs download.php from the live publication, which every next publication
# carries on; the script reads the link afresh for every request.
cp "$source_dir/server/download.php" "$work/server/current/"

OAK_DATA_DIR=$work/server/current php -S "127.0.0.1:$port" -t "$work/server" >"$work/server.log" 2>&1 &
pids+=($!)
served_list() {  # files.xml as the server gives it now
  python3 - "$url" <<'PY'
import sys, urllib.request
sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1] + "files.xml", timeout=5).read())
PY
}
for _ in $(seq 100); do
  served_list >/dev/null 2>&1 && break
  sleep 0.1
done

# A player's folder with the published launcher and nothing else, and a home of its own.
player=$work/player
mkdir -p "$player" "$work/home/Desktop"
cp "$L" "$player/oakhelm-launcher"

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

start_launcher() {
  (
    cd "$player"
    export DISPLAY=:$display HOME=$work/home
    unset XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
    export QTWEBENGINE_DISABLE_SANDBOX=1
    export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
    exec ./oakhelm-launcher
  ) >>"$work/launcher.log" 2>&1 &
  pids+=($!)
  launcher_pid=$!
}
start_launcher

for _ in $(seq 600); do
  [ -e "$player/system/data.dat" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended early: $(cat "$work/launcher.log")"
  sleep 0.1
done
[ -e "$player/system/data.dat" ] || fail "data.dat was never written: $(cat "$work/launcher.log")"
cmp -s "$work/client/system/l2.ini" "$player/system/l2.ini" || fail "the client did not arrive"
# The run's end steps (bars full, buttons enabled, the last message) follow data.dat.
sleep 1.5
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher did not stay open: $(cat "$work/launcher.log")"
mkdir -p "$shots"
shot=$shots/example-skin.png
rm -f "$shot"
DISPLAY=:$display import -window root "$shot"

# The window is centred on the 1024x768 screen: the example's 520x320 picture starts at 252,224.
pixel() {
  convert "$shot" -crop "1x1+$((252 + $1))+$((224 + $2))" -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
expect_colour() {  # name x y r g b: the pixel within 8 of that colour
  local name=$1 x=$2 y=$3 got
  got=$(pixel "$x" "$y")
  read -r r g b <<<"$got"
  for pair in "$r $4" "$g $5" "$b $6"; do
    read -r have want <<<"$pair"
    if [ $((have - want)) -gt 8 ] || [ $((want - have)) -gt 8 ]; then
      fail "$name at $x,$y is ($got), not ($4 $5 $6); screenshot $shot"
    fi
  done
}
expect_colour "the sea-green body" 440 290 18 84 100
expect_colour "the dark header" 200 20 10 52 66
expect_colour "the coral rim" 1 160 240 110 80
expect_colour "the news panel's place" 300 130 26 104 122
expect_colour "outside the window's rounded corner" 0 0 0 0 0
# The Start button glows between amber and coral; its play mark is the header's colour.
read -r r g b <<<"$(pixel 406 220)"
[ "$r" -ge 220 ] && [ "$g" -ge 90 ] && [ "$g" -le 180 ] && [ "$b" -le 100 ] ||
  fail "the Start button at 406,220 is ($r $g $b), not amber or coral; screenshot $shot"
expect_colour "the Start button's play mark" 450 220 10 52 66

# The desktop: the shortcut and the menu entry name the example's icon, which is in the theme.
entry=$work/home/.local/share/applications/oakhelm-Tidewater.desktop
[ -f "$work/home/Desktop/Tidewater.desktop" ] || fail "no desktop shortcut"
[ -f "$entry" ] || fail "no applications entry"
grep -qx 'Icon=oakhelm-Tidewater' "$entry" || fail "the entry names no icon: $(cat "$entry")"
grep -qx 'Icon=oakhelm-Tidewater' "$work/home/Desktop/Tidewater.desktop" || fail "the shortcut names no icon"
cmp -s "$skin/icon.png" "$work/home/.local/share/icons/hicolor/64x64/apps/oakhelm-Tidewater.png" ||
  fail "the example's icon is not in the icon theme"

# A second publication with a changed file: the same server serves its files.xml at once, and
# the player's next start fetches the file from it (a small file: through download.php).
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
printf '[Engine]\nLanguage=pt\n' >"$work/client/system/l2.ini"
run "$publish" --client "$work/client" --out "$work/server" --self "$L" --allow-local-url
cmp -s <(served_list) "$work/server/current/files.xml" ||
  fail "the server still serves the first publication's files.xml after the second"
start_launcher
for _ in $(seq 600); do
  cmp -s "$work/client/system/l2.ini" "$player/system/l2.ini" && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the second start ended early: $(cat "$work/launcher.log")"
  sleep 0.1
done
cmp -s "$work/client/system/l2.ini" "$player/system/l2.ini" ||
  fail "the second publication did not reach the player: $(cat "$player/system/l2.ini")"
echo "The example skin runs; screenshot: $shot"
