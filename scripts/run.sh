#!/usr/bin/env bash
# The main job: build, make a machine root with a simulated scanner whose
# tray holds test sheets, scan them through the engine driver with scancli
# and say where the images are.
#
#   scripts/run.sh [ROOT_DIR]     (default: a new temporary folder)
#
# Environment: SHEETS (default "chart chart"), SCAN_ARGS (default
# "--duplex --mode color --dpi 300").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin="$PWD/build/default/bin"

root="${1:-$(mktemp -d /tmp/scanner-machine-XXXXXX)}"
mkdir -p "$root"
root="$(cd "$root" && pwd)"
serial=RUNSCAN01
read -r -a sheets <<<"${SHEETS:-chart chart}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --mode color --dpi 300}"

machine() { "$bin/machine" --root "$root" "$@"; }
cleanup() { machine detach-scanner --serial "$serial" >/dev/null 2>&1 || true; }
trap cleanup EXIT

machine init
machine install --build "$bin"
machine attach-scanner --serial "$serial" --sheets "${sheets[@]}"
# scancli says what went wrong in words; its exit code is the job's (1 failed
# or nothing scanned, 130/143 stopped by Ctrl-C or SIGTERM).
status=0
"$bin/scancli" --root "$root" --serial "$serial" --out "$root/scans" "${scan_args[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "The scan did not complete (exit code $status); the simulated scanner's log:" \
    "$root/drive_c/Log/scannersim-$serial.log" >&2
  exit "$status"
fi
echo
echo "Images of the scanned sheets: $root/scans"
