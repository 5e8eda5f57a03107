#!/usr/bin/env bash
# The Windows resources of the built programs, read under Wine by Windows' own calls
# (program_resources.exe): the application manifest and the version resource of
# oakhelm-launcher.exe and oakhelm-update.exe as built and after packsmith has stamped an icon
# and settings into them, and that the loader applies the manifest (the checking program carries
# the same one).
#
#   program_resources_wine_test.sh LAUNCHER_EXE UPDATE_EXE PACKSMITH CHECK_EXE WINE_RUN VERSION NAME
#
# VERSION is the project's version (like 0.1), NAME the game's name the build stamps.
set -euo pipefail
usage="usage: program_resources_wine_test.sh LAUNCHER_EXE UPDATE_EXE PACKSMITH CHECK_EXE WINE_RUN VERSION NAME"
launcher=${1:?$usage}
update=${2:?$usage}
packsmith=${3:?$usage}
check=${4:?$usage}
wine_run=${5:?$usage}
version=${6:?$usage}
name=${7:?$usage}

# The fixed information holds four numbers: 0.1 is 0.1.0.0.
fixed=$version
while [ "$(tr -cd . <<<"$fixed" | wc -c)" -lt 3 ]; do fixed=$fixed.0; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$launcher" "$work/launcher.exe"
cp "$update" "$work/update.exe"
cp "$check" "$work/check.exe"
convert -size 64x64 xc:'#40a060' "PNG32:$work/icon.png"
cd "$work"

failed=0
check() {
  echo "== $*"
  "$wine_run" check.exe "$@" || failed=1
}
versions=("FileVersion=$version" "ProductVersion=$version" "#FileVersion=$fixed"
          "#ProductVersion=$fixed")

check --self
game='Линейдж II · Oakhelm'
company='Oak & Söhne'
for program in launcher.exe update.exe; do
  check "$program" "${versions[@]}" "FileDescription=$name" "ProductName=$name"
  "$packsmith" settings "$program" --shortcut "$game" --company "$company" >/dev/null
  check "$program" "${versions[@]}" "FileDescription=$game" "ProductName=$game" \
    "CompanyName=$company"
  "$packsmith" icon "$program" icon.png >/dev/null
  "$packsmith" settings "$program" --url http://127.0.0.1:1/other/ >/dev/null
  check "$program" "${versions[@]}" "FileDescription=$game" "ProductName=$game" \
    "CompanyName=$company"
done
exit "$failed"
