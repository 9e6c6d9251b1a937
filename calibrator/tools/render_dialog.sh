#!/usr/bin/env bash
# Renders the calibrator's dialog (calibration and cleaning) to PNG for a
# person to look at, as a user sees it: bound to a simulated scanner on a
# started machine of its own (made in a temporary folder and removed
# afterwards), with the plug-in's picture, the device's texts and the
# scanner's friendly name in the title. Once on Qt's offscreen platform and,
# when xvfb-run is there, once as a real window under Xvfb. The pictures go
# to build/<preset>/calibrator-dialog/ and are not kept in git.
# Usage: calibrator/tools/render_dialog.sh [preset]   (build first)
set -euo pipefail
preset=${1:-default}
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/$preset
bin=$build/bin
renderer=$bin/calibrator_render_dialog
out=$build/calibrator-dialog
serial=RENDER02
. "$top/scripts/render_machine.sh"
# The symbolic name the HAL server hands the calibrator: the scanner's path.
path=$("$bin/scannersim" status --serial "$serial" | head -1 | cut -d' ' -f2)
rm -rf "$out"
mkdir -p "$out"
# A scanner that refuses cleaning shows no cleaning dialog, as the user finds.
for kind in calibrate clean; do
  mode=()
  [ "$kind" = clean ] && mode=(Clean)
  if ! QT_QPA_PLATFORM=offscreen "$renderer" "$out/dialog-$kind-offscreen.png" "$path" "${mode[@]}"; then
    echo "$kind: no dialog (see above)" >&2
    continue
  fi
  if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$renderer" "$out/dialog-$kind-xcb.png" "$path" \
      "${mode[@]}"
  fi
done
echo "written to $out"
