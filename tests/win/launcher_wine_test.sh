#!/usr/bin/env bash
# The Windows launcher under Wine on a real X server: the Linux launcher's test
# (tests/window/launcher_xvfb_test.sh) with oakhelm-launcher.exe in the launcher's place. A
# generated client is published and served by download.php, the .exe stamped by packsmith updates
# it, and screenshots are kept during the download and at the end.
#
#   launcher_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]
#
# SCREENSHOT_DIR defaults to the screenshots/ folder beside the launcher's build folder.
set -euo pipefail

launcher=${1:?usage: launcher_wine_test.sh LAUNCHER_EXE PACKSMITH PUBLISH [SCREENSHOT_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$(dirname "$(dirname "$(dirname "$launcher")")")")
OAK_LAUNCHER_BINARY=$launcher OAK_PACKSMITH_BINARY=${2:?} OAK_PUBLISH_BINARY=${3:?} \
  exec bash "$here/../window/launcher_xvfb_test.sh" "$build" "${4:-$build/screenshots}"
