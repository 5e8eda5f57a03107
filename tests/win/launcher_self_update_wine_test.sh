#!/usr/bin/env bash
# The Windows launcher replaces itself under Wine: version A, running in the player's folder,
# finds version B in the manifest's self entry, downloads it beside itself, writes update.bat,
# starts it and quits; the script puts B in A's place and starts it, and B updates the game.
# Both versions are the same oakhelm-launcher.exe stamped with other settings, so their digests
# differ. A screenshot of B's window at the end is kept.
#
#   launcher_self_update_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]
#
# Exits with 77 (skipped) when Xvfb, ImageMagick's import, php or wine is missing.
set -euo pipefail

launcher=${1:?usage: launcher_self_update_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]}
packsmith=${2:?}
publish=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
shots=${4:-$(dirname "$(dirname "$(dirname "$launcher")")")/screenshots}

fail() {
  echo "launcher_self_update_wine_test: $*" >&2
  exit 1
}

for tool in Xvfb import php python3 wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "launcher_self_update_wine_test: $tool is not installed, skipped" >&2
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/oak-wine-self-XXXXXX")
# A name of this run's own, so that the new version, which the script starts and not this test,
# can be ended by its name without touching any other program of the prefix.
name=oak-launcher-$$.exe
pids=()
cleanup() {
  bash "$source_dir/scripts/wine-run.sh" taskkill /F /IM "$name" >/dev/null 2>&1 || true
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    # A process started in a session of its own (the PHP server) goes with the workers it forked.
    kill -- "-${pids[i]}" 2>/dev/null || kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "${OAK_WINE_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

client=$work/client
mkdir -p "$client/system" "$client/maps"
printf '[Engine]\nLanguage=en\n' >"$client/system/l2.ini"
head -c 700000 /dev/urandom >"$client/maps/1.unr"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port/
player=$work/player
builds=$work/builds
mkdir -p "$player" "$builds"
cp "$launcher" "$player/$name"
cp "$launcher" "$builds/$name"
"$packsmith" settings "$player/$name" --url "$url" --skip-shortcut 1 --shortcut A >/dev/null
"$packsmith" settings "$builds/$name" --url "$url" --skip-shortcut 1 --shortcut B >/dev/null
cmp -s "$player/$name" "$builds/$name" && fail "versions A and B are the same bytes"

server=$work/server
"$publish" --client "$client" --out "$server" --self "$builds/$name" --allow-local-url \
  >"$work/publish.log" 2>&1 || fail "publishing failed: $(cat "$work/publish.log")"
cp "$source_dir/server/download.php" "$server/current/"
PHP_CLI_SERVER_WORKERS=4 setsid php -S "127.0.0.1:$port" -t "$server/current" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "${url}files.xml" >/dev/null && break
  sleep 0.1
done

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$display

(
  cd "$player"
  exec bash "$source_dir/scripts/wine-run.sh" "./$name"
) >"$work/launcher.log" 2>&1 &
pids+=($!)

# cmd waits seconds before it replaces A; B then updates the game.
for _ in $(seq 1800); do
  [ -e "$player/system/data.dat" ] && [ ! -e "$player/update.bat" ] && break
  sleep 0.1
done
[ -e "$player/system/data.dat" ] || fail "data.dat was never written: $(cat "$work/launcher.log")"
cmp -s "$player/$name" "$builds/$name" || fail "the launcher was not replaced by version B"
[ ! -e "$player/$name.new" ] || fail "the new version was left beside the launcher"
diff -r -x "$name" -x data.dat "$client" "$player" >"$work/diff.log" 2>&1 ||
  fail "the player folder differs from the client: $(cat "$work/diff.log")"

mkdir -p "$shots"
shot=$shots/launcher-wine-after-self-update.png
sleep 1.5
import -window root "$shot"
echo "The Windows launcher replaced itself and its new version updated the client; screenshot: $shot"
