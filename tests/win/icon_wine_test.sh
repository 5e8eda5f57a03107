#!/usr/bin/env bash
# packsmith icon on the real oakhelm-launcher.exe, checked under Wine: the shell reads the stamped
# picture as the program's icon index 0 (what the desktop shortcut shows), and the resource
# archive behind the program still reads. (win.launcher_wine runs a launcher stamped the same way.)
#
#   icon_wine_test.sh LAUNCHER_EXE PACKSMITH ICON_PROGRAM_EXE WINE_RUN
set -euo pipefail
launcher=${1:?usage: icon_wine_test.sh LAUNCHER_EXE PACKSMITH ICON_PROGRAM_EXE WINE_RUN}
packsmith=${2:?}
probe=${3:?}
wine_run=${4:?}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$launcher" "$work/launcher.exe"
cp "$probe" "$work/icon.exe"
# 128 pixels: a size that the built-in icon does not have, so the old icon cannot pass for it.
convert -size 128x128 xc:none -fill '#3080c0' -draw 'circle 64,64 64,6' \
  -fill '#f0d040' -draw 'rectangle 40,40 87,87' "PNG32:$work/icon.png"
"$packsmith" icon "$work/launcher.exe" "$work/icon.png"

cd "$work"
"$wine_run" icon.exe launcher.exe icon.png
