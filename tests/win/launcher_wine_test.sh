#!/usr/bin/env bash
# The Windows launcher under Wine on a real X server: a small generated client is published,
# served by PHP's built-in server with download.php (throttled, so that the download lasts a few
# seconds), and oakhelm-launcher.exe, copied into an empty player folder and stamped by packsmith
# with that server's address, runs under Wine in Xvfb. Two screenshots are kept: one during the
# download, one after the run has ended. The test passes when every client file arrived unchanged
# and data.dat was written.
#
#   launcher_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]
#
# SCREENSHOT_DIR defaults to the screenshots/ folder beside the launcher's build folder. Exits
# with 77 (skipped) when Xvfb, ImageMagick's import, php or wine is missing.
set -euo pipefail

launcher=${1:?usage: launcher_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]}
packsmith=${2:?}
publish=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
shots=${4:-$(dirname "$(dirname "$(dirname "$launcher")")")/screenshots}

fail() {
  echo "launcher_wine_test: $*" >&2
  exit 1
}

for tool in Xvfb import php python3 wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "launcher_wine_test: $tool is not installed, skipped" >&2
    exit 77
  fi
done
for program in "$launcher" "$packsmith" "$publish"; do
  [ -f "$program" ] || fail "$program is not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-wine-XXXXXX")
pids=()
cleanup() {
  # Only what this script started, newest first: the launcher, then Xvfb, then the server.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "${OAK_WINE_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A client of random bytes, which bzip2 cannot shrink, with a folder name that needs UTF-8. The
# game executable is bigger than 10 MiB, so it comes in a request of its own (a static file the
# router below throttles); the rest comes in a batch from download.php, which sends at full speed.
client=$work/client
mkdir -p "$client/system" "$client/maps" "$client/textures/Öl und Wasser"
head -c 11000000 /dev/urandom >"$client/system/l2.exe"
printf '[Engine]\nLanguage=en\n' >"$client/system/l2.ini"
for i in 1 2 3 4; do head -c $((i * 300000)) /dev/urandom >"$client/maps/$i.unr"; done
seq 1 200000 >"$client/textures/Öl und Wasser/sea.utx"

server=$work/server
"$publish" --client "$client" --out "$server" --critical 'system/*.exe' >"$work/publish.log" 2>&1 ||
  fail "publishing failed: $(cat "$work/publish.log")"
# The publication the publisher made live; download.php serves its own folder.
cp "$source_dir/server/download.php" "$server/current/"

# The news page: one colour the window's pictures do not have, so that a screenshot tells
# whether the panel shows it.
mkdir -p "$server/current/news"
cat >"$server/current/news/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: #1e5a1e; color: #ffffff; font: 12px sans-serif; }
</style></head><body>News</body></html>
HTML

# Static files go out in pieces of 64 KiB with a pause after each: about 1.5 MB a second.
cat >"$work/router.php" <<'PHP'
<?php
$root = $_SERVER['DOCUMENT_ROOT'];
$path = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if ($path === '/download.php') {
    require $root . '/download.php';
    return true;
}
$file = realpath($root . $path);
if ($file === false || !is_file($file) || strpos($file, realpath($root) . '/') !== 0) {
    http_response_code(404);
    return true;
}
if (substr($file, -5) === '.html') {
    header('Content-Type: text/html; charset=utf-8');
    readfile($file);
    return true;
}
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
$in = fopen($file, 'rb');
while (!feof($in)) {
    echo fread($in, 65536);
    flush();
    usleep(40000);
}
fclose($in);
return true;
PHP

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Several workers: the news page is fetched while a file download is under way.
PHP_CLI_SERVER_WORKERS=4 php -S "127.0.0.1:$port" -t "$server/current" "$work/router.php" >"$work/server.log" 2>&1 &
pids+=($!)
url=http://127.0.0.1:$port/
for _ in $(seq 100); do
  python3 - "$url" <<'PY' && break
import sys, urllib.request
try:
    urllib.request.urlopen(sys.argv[1] + "files.xml", timeout=1).read()
except Exception:
    sys.exit(1)
PY
  sleep 0.1
done

# The launcher updates the folder it lies in.
player=$work/player
mkdir -p "$player"
cp "$launcher" "$player/launcher.exe"
"$packsmith" settings "$player/launcher.exe" --url "$url" --skip-shortcut 1 \
  --news "${url}news/index.html" >/dev/null

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$display

# The project's Wine prefix, created beforehand so that the launcher's start is not the prefix's.
bash "$source_dir/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
(
  cd "$player"
  exec bash "$source_dir/scripts/wine-run.sh" ./launcher.exe
) >"$work/launcher.log" 2>&1 &
pids+=($!)
launcher_pid=$!

mkdir -p "$shots"
during=$shots/launcher-wine-during-download.png
done_shot=$shots/launcher-wine-done.png
rm -f "$during" "$done_shot"

# During the download: the game executable is being written (under a temporary name until it is
# complete) and data.dat is not there yet.
downloading=false
for _ in $(seq 600); do
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended early: $(cat "$work/launcher.log")"
  if [ -e "$player/system/data.dat" ]; then break; fi
  if [ -n "$(find "$player/system" -type f -size +3M 2>/dev/null)" ]; then
    import -window root "$during"
    [ -e "$player/system/data.dat" ] || downloading=true
    break
  fi
  sleep 0.05
done
$downloading || fail "no screenshot could be taken while the download ran"

for _ in $(seq 1200); do
  [ -e "$player/system/data.dat" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended early: $(cat "$work/launcher.log")"
  sleep 0.1
done
[ -e "$player/system/data.dat" ] || fail "data.dat was never written: $(cat "$work/launcher.log")"
# The run's end steps (bars full, buttons enabled, the last message) follow data.dat.
sleep 1.5
import -window root "$done_shot"

if ! diff -r -x launcher.exe -x data.dat "$client" "$player" >"$work/diff.log" 2>&1; then
  fail "the player folder differs from the client: $(cat "$work/diff.log")"
fi
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher did not stay open after the update"
[ -s "$during" ] && [ -s "$done_shot" ] || fail "a screenshot is missing"

# Wine has no HTML engine here: the news panel stays hidden (its host is tested on its own).
echo "The Windows launcher downloaded the client; screenshots: $during $done_shot"
