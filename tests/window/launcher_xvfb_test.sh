#!/usr/bin/env bash
# The built launcher on a real X server: a small generated client is published, served by PHP's
# built-in server with download.php (throttled, so that the download lasts a few seconds), and
# the launcher, copied into an empty player folder and stamped with that server's address, runs
# under Xvfb. Two screenshots are kept: one during the download, one after the run has ended
# ("You may start the game"). The test passes when every client file arrived unchanged and
# data.dat was written.
#
# A Windows launcher (OAK_LAUNCHER_BINARY ending in .exe) runs the same way under Wine in the
# project's prefix; Wine has no HTML engine here, so its news panel is not checked (its host is
# tested on its own).
#
#   launcher_xvfb_test.sh BUILD_DIR [SCREENSHOT_DIR]
#
# SCREENSHOT_DIR defaults to $OAK_SCREENSHOT_DIR, then BUILD_DIR/screenshots. The programs are
# taken from BUILD_DIR unless OAK_LAUNCHER_BINARY, OAK_PACKSMITH_BINARY or OAK_PUBLISH_BINARY
# name them. Exits with 77 (skipped) when Xvfb, ImageMagick's import, php (or wine, for a
# Windows launcher) is missing.
set -euo pipefail

build=${1:?usage: launcher_xvfb_test.sh BUILD_DIR [SCREENSHOT_DIR]}
shots=${2:-${OAK_SCREENSHOT_DIR:-$build/screenshots}}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
launcher=${OAK_LAUNCHER_BINARY:-$build/src/frontends/qt/oakhelm-launcher}
packsmith=${OAK_PACKSMITH_BINARY:-$build/tools/packsmith/packsmith}
publish=${OAK_PUBLISH_BINARY:-$build/tools/publisher/oakhelm-publish}

under_wine=false
name=launcher
case $launcher in *.exe) under_wine=true name=launcher.exe ;; esac

fail() {
  echo "launcher_xvfb_test: $*" >&2
  exit 1
}

tools=(Xvfb import php python3)
if $under_wine; then tools+=(wine); fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "launcher_xvfb_test: $tool is not installed, skipped" >&2
    exit 77
  fi
done
for program in "$launcher" "$packsmith" "$publish"; do
  [ -x "$program" ] || { $under_wine && [ -f "$program" ]; } || fail "$program is not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-xvfb-XXXXXX")
pids=()
cleanup() {
  # Only what this script started, newest first: the launcher, then Xvfb, then the server.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    # A process started in a session of its own (the PHP server) goes with the workers it forked.
    kill -- "-${pids[i]}" 2>/dev/null || kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "${OAK_XVFB_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A client of random bytes, which bzip2 cannot shrink, with a folder name that needs UTF-8. The
# game executable is bigger than 10 MiB, so it comes in a request of its own (a static file the
# router throttles); the rest comes in a batch from download.php, which sends at full speed.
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

# Static files go out in pieces of 64 KiB with a pause after each (scripts/throttled_router.php):
# about 1.5 MB a second.

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Several workers: the news page is fetched while a file download is under way.
PHP_CLI_SERVER_WORKERS=4 setsid php -S "127.0.0.1:$port" -t "$server/current" "$source_dir/scripts/throttled_router.php" >"$work/server.log" 2>&1 &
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
cp "$launcher" "$player/$name"
"$packsmith" settings "$player/$name" --url "$url" --skip-shortcut 1 \
  --news "${url}news/index.html" >/dev/null

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$display

emulation='HKCU\Software\Microsoft\Internet Explorer\Main\FeatureControl\FEATURE_BROWSER_EMULATION'
if $under_wine; then
  # The project's Wine prefix, made beforehand so that the launcher's start is not the prefix's.
  bash "$source_dir/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
  # The news panel's document mode is the launcher's to set at its start.
  bash "$source_dir/scripts/wine-run.sh" reg delete "$emulation" /v "$name" /f >/dev/null 2>&1 || true
fi
(
  cd "$player"
  if $under_wine; then exec bash "$source_dir/scripts/wine-run.sh" ./launcher.exe; fi
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
  exec ./launcher
) >"$work/launcher.log" 2>&1 &
pids+=($!)
launcher_pid=$!

mkdir -p "$shots"
shot=launcher
if $under_wine; then shot=launcher-wine; fi
during=$shots/$shot-during-download.png
done_shot=$shots/$shot-done.png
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

if ! diff -r -x "$name" -x data.dat "$client" "$player" >"$work/diff.log" 2>&1; then
  fail "the player folder differs from the client: $(cat "$work/diff.log")"
fi
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher did not stay open after the update"
[ -s "$during" ] && [ -s "$done_shot" ] || fail "a screenshot is missing"

if $under_wine; then
  mode=$(bash "$source_dir/scripts/wine-run.sh" reg query "$emulation" /v "$name" 2>/dev/null | tr -d '\r' |
    awk -v name="$name" '$1 == name { print $2, $3 }')
  [ "$mode" = "REG_DWORD 0x2af9" ] ||
    fail "the launcher did not set its news panel's document mode to 11001 (found: ${mode:-nothing})"
  echo "The Windows launcher downloaded the client; screenshots: $during $done_shot"
  exit 0
fi

# The news panel: the default layout's Panel1 is 428 x 84 at 228, 112 in the window, which is
# centred on the 1024 x 768 screen. The page's colour fills it once the page is complete.
news_pixel=""
for _ in $(seq 100); do
  news_pixel=$(convert "$done_shot" -format '%[hex:p{752,269}]' info: 2>/dev/null || true)
  case $news_pixel in 1E5A1E*) break ;; esac
  sleep 0.2
  import -window root "$done_shot"
done
case $news_pixel in
  1E5A1E*) ;;
  *) fail "the news panel does not show the news page (pixel $news_pixel); server log: $(grep news "$work/server.log")" ;;
esac
echo "The launcher downloaded the client; screenshots: $during $done_shot"
