#!/usr/bin/env bash
# The launcher's layered background window shows its picture again when it is restored after
# being minimised: restore.exe shows the windows under Wine on the X display of xvfb-run, in
# Wine's own desktop (where a minimised window leaves the screen), minimises them, drops the
# picture as Wine can on a desktop with a window manager, and restores them; the screen is read
# at the window's centre in each state (ImageMagick's import).
#
#   restore_wine_test.sh RESTORE_EXE WINE_RUN [SCREENSHOT_DIR]
set -euo pipefail
usage="usage: restore_wine_test.sh RESTORE_EXE WINE_RUN [SCREENSHOT_DIR]"
program=${1:?$usage}
wine_run=${2:?$usage}
shots=${3:-}

work=$(mktemp -d)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no X display: run it under xvfb-run"

cp "$program" "$work/restore.exe"
(cd "$work" && exec "$wine_run" explorer /desktop=oakrestore,1024x768 restore.exe .) >"$work/program.log" 2>&1 &
program_pid=$!

wait_for() {
  for _ in $(seq 1 600); do
    [ -e "$work/$1" ] && return 0
    kill -0 "$program_pid" 2>/dev/null || fail "restore.exe ended early: $(cat "$work/program.log")"
    sleep 0.1
  done
  fail "restore.exe did not get to '$1'"
}

# The colour of the screen at the window's centre, as "r,g,b".
centre_colour() {
  import -window root "$work/$1.png"
  # Written by a Windows program: its lines end in CR LF.
  read -r left top right bottom < <(tr -d '\r' <"$work/shown")
  convert "$work/$1.png[1x1+$(((left + right) / 2))+$(((top + bottom) / 2))]" \
    -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info:
}

wait_for shown
before=$(centre_colour shown)
touch "$work/go"
wait_for minimised
sleep 0.5
minimised=$(centre_colour minimised)
touch "$work/restore"
wait_for restored
sleep 0.5
after=$(centre_colour restored)
touch "$work/done"
status=0
wait "$program_pid" || status=$?
program_pid=
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$work/shown.png" "$shots/restore-before.png"
  cp "$work/minimised.png" "$shots/restore-minimised.png"
  cp "$work/restored.png" "$shots/restore-after.png"
fi
cat "$work/program.log"
[ "$status" -eq 0 ] || fail "restore.exe ended with $status"
[ "$before" = "40,160,90" ] || fail "the window's picture is not on the screen once shown (found $before)"
# A window still on the screen while minimised would show nothing of what restoring does.
[ "$minimised" != "$before" ] || fail "the window stayed on the screen while minimised"
[ "$after" = "$before" ] || fail "after minimising and restoring, the screen shows $after where the picture ($before) was"
echo "The picture is on the screen before ($before) and after ($after) minimising and restoring"
