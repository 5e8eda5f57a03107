#!/usr/bin/env bash
# The launcher's main job on a local demo server: builds the launcher, publishes a small
# generated client with the publisher, serves it on 127.0.0.1:8570 with PHP's built-in server
# running download.php, and starts the launcher in an empty player folder, where it downloads
# the client and then shows "You may start the game".
#   bash scripts/demo.sh              the window, on this display (or under Xvfb with screenshots
#                                     in out/demo/ when there is no display)
#   bash scripts/demo.sh --headless   the headless front-end, twice (the second run finds nothing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build/main}
mode=${1:-window}
bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target oakhelm-launcher oakhelm-update oakhelm-publish packsmith

demo=$root/out/demo
rm -rf "$demo"
mkdir -p "$demo/client" "$demo/server" "$demo/player"

# A small client: the game executable, settings, maps and textures, a few MB in all.
cd "$demo/client"
mkdir -p system maps "textures/Öl und Wasser"
head -c 3000000 /dev/urandom >system/l2.exe
printf '[Engine]\nLanguage=en\n' >system/l2.ini
for i in 1 2 3 4 5 6 7 8; do head -c $((i * 400000)) /dev/urandom >"maps/$i.unr"; done
seq 1 400000 >"textures/Öl und Wasser/sea.utx"
"$build/tools/publisher/oakhelm-publish" --client "$demo/client" --out "$demo/server" \
  --critical 'system/*.exe' >/dev/null 2>&1

# The update server: the live publication's static files and download.php under PHP's built-in
# server (which resolves "current" once, at start; server/README.md shows how to follow later
# publications).
cp "$root/server/download.php" "$demo/server/current/"
php -S 127.0.0.1:8570 -t "$demo/server/current" >"$demo/server.log" 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:8570/files.xml && break
  sleep 0.1
done

cd "$demo/player"
if [ "$mode" = --headless ]; then
  echo "Updating $demo/player from http://127.0.0.1:8570/"
  "$build/src/cli/oakhelm-update"
  echo
  echo "A second run finds nothing to do:"
  "$build/src/cli/oakhelm-update"
  exit 0
fi

# The launcher updates its own folder: it runs from a copy in the player folder.
cp "$build/src/app/oakhelm-launcher" launcher
"$build/tools/packsmith/packsmith" settings launcher --skip-shortcut 1 >/dev/null
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the launcher; close it with its X button."
  ./launcher
  exit 0
fi

echo "No display: running the launcher under Xvfb, screenshots go to $demo/"
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 2>/dev/null)
pids+=($!)
read -r display <&3
export DISPLAY=:$display
./launcher >"$demo/launcher.log" 2>&1 &
pids+=($!)
sleep 1.5
import -window root "$demo/during-download.png"
for _ in $(seq 120); do
  [ -f system/data.dat ] && break
  sleep 0.25
done
sleep 1
import -window root "$demo/done.png"
if [ -f system/data.dat ] && diff -rq "$demo/client" "$demo/player" -x launcher -x data.dat >/dev/null; then
  echo "The launcher downloaded the client: You may start the game."
  echo "Screenshots: $demo/during-download.png and $demo/done.png"
else
  echo "The launcher did not finish the update; see $demo/launcher.log" >&2
  exit 1
fi
