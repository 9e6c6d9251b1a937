#!/usr/bin/env bash
# Renders every settings page to PNG for a person to look at, as a host shows
# it: bound to a simulated scanner on a started machine of its own (made in a
# temporary folder and removed afterwards), each page at its full size. Once
# on Qt's offscreen platform (the page itself) and once as a real window under
# Xvfb (a capture of the whole screen). The pictures go to
# build/<preset>/settingsui-pages/{offscreen,xvfb}/ and are not kept in git.
# Usage: settingsui/tools/render_pages.sh [preset]   (build first)
set -euo pipefail
preset=${1:-default}
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/$preset
bin=$build/bin
renderer=$bin/settingsui_render_pages
out=$build/settingsui-pages
serial=RENDER01
. "$top/scripts/render_machine.sh"
rm -rf "$out"
QT_QPA_PLATFORM=offscreen "$renderer" "$out/offscreen" widget
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$renderer" "$out/xvfb" screen
else
  echo "xvfb-run is missing (scripts/install-deps.sh installs it); offscreen pictures only" >&2
fi
