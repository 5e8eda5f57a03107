#!/usr/bin/env bash
# The Windows self-update under Wine, with stand-in launchers (self_replace_program.cpp): version
# A writes update.bat for its own process and quits; the script, run by Wine's cmd, then
#   replace: removes A, gives the ".new" program (version B) A's name and starts it;
#   blocked:  finds A held open by another process (file_locker_program.cpp, as a second running
#             copy holds it), gives up after its tries, drops the ".new" program and starts A
#             again with --self-update-blocked.
# Both end by removing update.bat. Wine's cmd does not know code page 65001: the script must work
# all the same.
#
#   self_replace_test.sh PROGRAM_FOLDER replace|blocked
set -euo pipefail
programs=$1
case=${2:-replace}
export WINEPREFIX=${WINEPREFIX:-$programs/wineprefix} WINEDEBUG=-all
folder=$(mktemp -d)
locker=
cleanup() {
  touch "$folder/release" 2>/dev/null || true
  if [[ -n $locker ]]; then
    timeout 30 tail --pid="$locker" -f /dev/null 2>/dev/null || kill "$locker" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
fail() {
  echo "FAILED ($case): $*"
  ls -la "$folder"
  exit 1
}
cp "$programs/self_replace_A.exe" "$folder/launcher.exe"
cp "$programs/self_replace_B.exe" "$folder/launcher.exe.new"
cd "$folder"
if [[ $case == blocked ]]; then
  cp "$programs/file_locker.exe" locker.exe
  timeout 300 wine locker.exe launcher.exe locked release 240 >/dev/null 2>&1 &
  locker=$!
  for _ in $(seq 240); do
    [[ -f locked ]] && break
    kill -0 "$locker" 2>/dev/null || fail "the locker ended before it held launcher.exe"
    sleep 0.5
  done
  [[ -f locked ]] || fail "the locker did not hold launcher.exe"
fi
started=$SECONDS
timeout 300 wine launcher.exe >/dev/null 2>&1
for _ in $(seq 240); do
  [[ -f marker.txt && ! -f update.bat ]] && break
  sleep 0.5
done
took=$((SECONDS - started))
[[ -f marker.txt ]] || fail "no launcher was started after the script"
[[ ! -e update.bat ]] || fail "update.bat was not removed"
[[ ! -e launcher.exe.new ]] || fail "the .new file is still there"
case $case in
  replace)
    [[ $(cat marker.txt) == "B started as launcher.exe" ]] || fail "marker: $(cat marker.txt)"
    cmp -s launcher.exe "$programs/self_replace_B.exe" || fail "launcher.exe is not version B"
    echo "update.bat replaced and restarted the launcher under Wine ($took s)"
    ;;
  blocked)
    [[ $(cat marker.txt) == "A started as launcher.exe with --self-update-blocked" ]] ||
      fail "marker: $(cat marker.txt)"
    cmp -s launcher.exe "$programs/self_replace_A.exe" || fail "launcher.exe is not version A"
    # Ten tries about a second apart after a wait of two: the script gives up in bounded time.
    ((took <= 60)) || fail "the script took $took s to give up"
    echo "update.bat gave up on the held launcher and started it again under Wine ($took s)"
    ;;
  *)
    fail "unknown case"
    ;;
esac
