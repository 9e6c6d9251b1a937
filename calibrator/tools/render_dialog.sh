#!/bin/sh
# Draws the calibrator's dialog (calibration and cleaning) to PNG files in
# OUTDIR: offscreen always, and under Xvfb as a real window when xvfb-run is
# there. Usage: render_dialog.sh [BUILD_DIR] [OUTDIR]
set -eu
build=${1:-build/default}
out=${2:-$build/calibrator/render}
tool=$build/bin/calibrator_render_dialog
mkdir -p "$out"
for kind in calibrate clean; do
    QT_QPA_PLATFORM=offscreen "$tool" "$out/dialog-$kind-offscreen.png" "$kind"
    if command -v xvfb-run >/dev/null 2>&1; then
        QT_QPA_PLATFORM=xcb xvfb-run -a "$tool" "$out/dialog-$kind-xcb.png" "$kind"
    fi
done
echo "written to $out"
