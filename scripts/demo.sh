#!/usr/bin/env bash
# The launcher's main job on a local demo server: builds the launcher, publishes a generated
# client with the publisher, serves it on 127.0.0.1:8570 with PHP's built-in server running
# download.php (the static files slowed, so that the progress can be watched), together with a
# small news page in the skin's colours, and starts the launcher, stamped with both addresses,
# in an empty player folder. It shows the news above the bars while it downloads the client,
# and then "You may start the game".
#   bash scripts/demo.sh              the window, on this display (or under Xvfb with screenshots
#                                     in out/demo/ when there is no display)
#   bash scripts/demo.sh --headless   the headless front-end, twice (the second run finds nothing)
set -euo pipefail
# BUILD_DIR may be relative to the folder the script is started from.
build=${BUILD_DIR:+$(realpath -m "$BUILD_DIR")}
cd "$(dirname "$0")/.."
root=$(pwd)
build=${build:-$root/build/main}
mode=${1:-window}
bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target oakhelm-launcher oakhelm-update oakhelm-publish packsmith

demo=$root/out/demo
rm -rf "$demo"
mkdir -p "$demo/client" "$demo/server" "$demo/player"

# The client: the game executable, settings, maps and textures, about 45 MB in all. The
# world map is bigger than the launcher's batches take (10 MiB), so it comes first and alone,
# with a plain GET that the server slows down: the window shows its progress for some seconds.
big_map=24000000
cd "$demo/client"
mkdir -p system maps "textures/Öl und Wasser"
head -c 3000000 /dev/urandom >system/l2.exe
printf '[Engine]\nLanguage=en\n' >system/l2.ini
for i in 1 2 3 4 5 6 7 8; do head -c $((i * 400000)) /dev/urandom >"maps/$i.unr"; done
head -c "$big_map" /dev/urandom >maps/world.unr
seq 1 400000 >"textures/Öl und Wasser/sea.utx"
"$build/tools/publisher/oakhelm-publish" --client "$demo/client" --out "$demo/server" \
  --critical 'system/*.exe' >/dev/null 2>&1

# The update server: the live publication's static files and download.php under PHP's built-in
# server (which resolves "current" once, at start; server/README.md shows how to follow later
# publications). Static files
# go out in pieces of 64 KiB with a short pause after each (about 3 MB a second).
cp "$root/server/download.php" "$demo/server/current/"

# The news page, in the colours of the board the default skin paints for it (the layout's
# Panel1, 428 x 84 pixels above the bars).
mkdir -p "$demo/server/current/news"
today=$(date +%s)
day() { LC_ALL=C date -d "@$((today - $1 * 86400))" +'%d %b'; }
cat >"$demo/server/current/news/index.html" <<HTML
<!doctype html>
<html><head><meta charset="utf-8"><title>Oakhelm news</title>
<style>
html, body { margin: 0; background: #120e0b; color: #d4d4d4; overflow: hidden;
             font: 12px/16px "EB Garamond", "DejaVu Serif", serif; }
h1 { margin: 3px 8px 2px; color: #d6aa54; font-size: 11px; letter-spacing: 2px;
     font-weight: bold; text-transform: uppercase; border-bottom: 1px solid #4a3618; }
ul { list-style: none; margin: 0; padding: 0 8px; }
li { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.date { color: #a07c3c; display: inline-block; width: 46px; }
a { color: #f6de98; text-decoration: none; }
</style></head>
<body>
<h1>News of the realm</h1>
<ul>
<li><span class="date">$(day 0)</span><a href="https://example.com/news/siege">The winter siege of Giran begins at dusk</a></li>
<li><span class="date">$(day 2)</span><a href="https://example.com/news/patch">Client update: new maps for the northern isles</a></li>
<li><span class="date">$(day 5)</span><a href="https://example.com/news/event">Double experience all weekend for every clan</a></li>
<li><span class="date">$(day 9)</span><a href="https://example.com/news/rules">The council has revised the rules of the arena</a></li>
</ul>
</body></html>
HTML

# Several workers, so that the news page is served while a file download is under way.
OAK_PAUSE_USEC=20000 PHP_CLI_SERVER_WORKERS=4 setsid php -S 127.0.0.1:8570 -t "$demo/server/current" "$root/scripts/throttled_router.php" >"$demo/server.log" 2>&1 &
pids=($!)
# The server runs in a session of its own: it goes with the workers it forked.
trap 'kill -- "-${pids[0]}" 2>/dev/null || true; kill "${pids[@]}" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:8570/files.xml && break
  sleep 0.1
done

cd "$demo/player"
if [ "$mode" = --headless ]; then
  echo "Updating $demo/player from http://127.0.0.1:8570/"
  "$build/src/frontends/cli/oakhelm-update"
  echo
  echo "A second run finds nothing to do:"
  "$build/src/frontends/cli/oakhelm-update"
  exit 0
fi

# The launcher updates its own folder: it runs from a copy in the player folder.
cp "$build/src/frontends/qt/oakhelm-launcher" launcher
"$build/tools/packsmith/packsmith" settings launcher --skip-shortcut 1 \
  --news http://127.0.0.1:8570/news/index.html >/dev/null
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
export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
./launcher >"$demo/launcher.log" 2>&1 &
pids+=($!)
# The first screenshot while the world map downloads: once the map's temporary file (".oak~..."
# beside it) holds a quarter of it, so that the bars show progress and most of the map is still
# to come. The news page, fetched when the window opens, shows by then.
downloading=false
for _ in $(seq 600); do
  partial=$(find maps -maxdepth 1 -name '.oak~*' -size +$((big_map / 4))c 2>/dev/null || true)
  if [ -n "$partial" ]; then
    downloading=true
    break
  fi
  sleep 0.05
done
import -window root "$demo/during-download.png"
$downloading || echo "The world map's download was not seen under way; during-download.png may show another moment" >&2
for _ in $(seq 240); do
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
