#!/usr/bin/env bash
# The Windows resources of the built programs, read under Wine by Windows' own calls
# (program_resources.exe): the application manifest of oakhelm-launcher.exe and
# oakhelm-update.exe as built and after packsmith has stamped an icon and settings into them,
# and that the loader applies the manifest (the checking program carries the same one).
#
#   program_resources_wine_test.sh LAUNCHER_EXE UPDATE_EXE PACKSMITH CHECK_EXE WINE_RUN
set -euo pipefail
usage="usage: program_resources_wine_test.sh LAUNCHER_EXE UPDATE_EXE PACKSMITH CHECK_EXE WINE_RUN"
launcher=${1:?$usage}
update=${2:?$usage}
packsmith=${3:?$usage}
check=${4:?$usage}
wine_run=${5:?$usage}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$launcher" "$work/launcher.exe"
cp "$update" "$work/update.exe"
cp "$check" "$work/check.exe"
convert -size 64x64 xc:'#40a060' "PNG32:$work/icon.png"
cd "$work"

failed=0
step() {
  echo "== $*"
  "$wine_run" check.exe "$@" || failed=1
}

step --self
for program in launcher.exe update.exe; do
  step "$program"
  "$packsmith" icon "$program" icon.png >/dev/null
  step "$program"
  "$packsmith" settings "$program" --shortcut 'Other game' >/dev/null
  step "$program"
done
exit "$failed"
