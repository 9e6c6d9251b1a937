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
"$bin/scancli" --root "$root" --serial "$serial" --out "$root/scans" "${scan_args[@]}"
echo
echo "Images of the scanned sheets: $root/scans"
