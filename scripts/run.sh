#!/usr/bin/env bash
# The main job: build, make a machine root with the services installed and
# started (the HAL server, the multi-scanner service) and a simulated scanner
# whose tray holds test sheets, scan them through the whole driver stack
# (in-process HAL -> collector -> converter) with the front-end scanstack and
# say where the images are. The engine-level scancli stays the low-level tool.
#
#   scripts/run.sh [ROOT_DIR]     (default: a new temporary folder)
#
# Environment: SHEETS (default "chart chart"; "photo" is the simulator's
# photograph-like sheet, e.g. SHEETS="chart photo"; image files as
# FILE@SIZE), SCAN_ARGS (default
# "--duplex --mode color --dpi 300 --jpeg": the converter compresses each side
# into a JPEG file; without --jpeg the sides are written as PNG files).
set -euo pipefail
# A relative ROOT_DIR and the image files of SHEETS are named from the
# caller's folder, not from the source tree the build runs in.
caller="$PWD"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin="$PWD/build/default/bin"

root="${1:-$(mktemp -d /tmp/scanner-machine-XXXXXX)}"
case "$root" in /*) ;; *) root="$caller/$root" ;; esac
mkdir -p "$root"
root="$(cd "$root" && pwd)"
serial=RUNSCAN01
read -r -a sheets <<<"${SHEETS:-chart chart}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --mode color --dpi 300 --jpeg}"

machine() { "$bin/machine" --root "$root" "$@"; }
cleanup() {
  machine stop >/dev/null 2>&1 || true
  machine detach-scanner --serial "$serial" >/dev/null 2>&1 || true
}
trap cleanup EXIT

machine init
# The HAL server is installed per attached scanner, so the scanner comes first.
# SHEETS of blanks only is an empty tray.
sheet_args=()
[ "${#sheets[@]}" -eq 0 ] || sheet_args=(--sheets "${sheets[@]}")
(cd "$caller" && machine attach-scanner --serial "$serial" "${sheet_args[@]}")
machine install --build "$bin"
machine start
# scanstack says what went wrong in words; its exit code is the job's (1
# failed or nothing scanned, 2 bad options, 130 stopped by Ctrl-C).
status=0
"$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/scans" "${scan_args[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "The scan did not complete (exit code $status); the logs:" \
    "$root/drive_c/Log/Diagnostics.log $root/drive_c/Log/scannersim-$serial.log" >&2
  exit "$status"
fi
echo
echo "Images of the scanned sheets: $root/scans"
