#!/usr/bin/env bash
# The Windows self-update under Wine: version A writes update.bat for its own process and quits;
# the script, run by Wine's cmd, removes A, gives the ".new" program A's name and starts it, and
# version B leaves a marker file. Wine's cmd does not know code page 65001: the script must work
# all the same.
set -euo pipefail
programs=$1
export WINEPREFIX=${WINEPREFIX:-$programs/wineprefix} WINEDEBUG=-all
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$programs/self_replace_A.exe" "$folder/launcher.exe"
cp "$programs/self_replace_B.exe" "$folder/launcher.exe.new"
cd "$folder"
timeout 300 wine launcher.exe >/dev/null 2>&1
for _ in $(seq 240); do
  [ -f marker.txt ] && [ ! -f update.bat ] && break
  sleep 0.5
done
fail() { echo "FAILED: $*"; ls -la "$folder"; exit 1; }
[ -f marker.txt ] || fail "version B was not started"
[ "$(cat marker.txt)" = "B started as launcher.exe" ] || fail "marker: $(cat marker.txt)"
cmp -s launcher.exe "$programs/self_replace_B.exe" || fail "launcher.exe is not version B"
[ ! -e launcher.exe.new ] || fail "the .new file is still there"
[ ! -e update.bat ] || fail "update.bat was not removed"
echo "update.bat replaced and restarted the launcher under Wine"
