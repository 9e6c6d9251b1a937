#!/usr/bin/env bash
# Renders the windows of the two Qt hosts to PNG for a person to look at, as
# each host shows them on a started machine of its own (made in a temporary
# folder and removed afterwards, the all-64-bit layout so that this build's
# hosts load the plug-in): ZafQtHost's device settings panel, and
# PropSheetHost's property sheet once with each page's tab shown. Once on
# Qt's offscreen platform (the window alone) and, when xvfb-run is there,
# once as real windows under Xvfb (the screen where the window stands, with
# whatever would cover it). The pictures go to
# build/<preset>/host-windows/{offscreen,xvfb}/ and are not kept in git.
# Usage: scripts/render_hosts.sh [preset]   (build first)
set -euo pipefail
preset=${1:-default}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/$preset
bin=$build/bin
renderer=$bin/PropSheetHost
out=$build/host-windows
serial=RENDER03
install_options=--all-64bit
. "$top/scripts/render_machine.sh"
if [ ! -x "$bin/ZafQtHost" ]; then
  echo "build the project first: $bin/ZafQtHost is missing" >&2
  exit 1
fi
rm -rf "$out"
# render FOLDER COMMAND...: both hosts' windows into FOLDER, each host run
# through COMMAND (which picks the Qt platform).
render() {
  local folder="$out/$1" code=0
  shift
  mkdir -p "$folder"
  "$@" "$bin/ZafQtHost" --picture "$folder/ZafQtHost.png"
  # The sheet is cancelled once drawn: exit code 1.
  printf 'tab %s\npicture %s\n' 0 "$folder/PropSheetHost-page0.png" 1 "$folder/PropSheetHost-page1.png" \
    2 "$folder/PropSheetHost-page2.png" | sed '$a cancel' | "$@" "$bin/PropSheetHost" || code=$?
  if [ "$code" -ne 1 ]; then
    echo "PropSheetHost ended with exit code $code" >&2
    return 1
  fi
  ls "$folder"/*.png
}
render offscreen env QT_QPA_PLATFORM=offscreen
if command -v xvfb-run >/dev/null; then
  render xvfb env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24"
else
  echo "xvfb-run is missing (scripts/install-deps.sh installs it); offscreen pictures only" >&2
fi
