#!/usr/bin/env bash
# scancli end to end: ten letter charts scanned duplex in colour at 300 dpi
# through the whole stack, first with the simulated scanner at instant timing
# and then paced at its sensor's line rate, beside the time the paper path
# itself needs for those pages.
#
#   tools/scan/bench/bench_scancli.sh [SHEETS]     (default 10)
#
# KEEP_ROOT=1 keeps the machine root (its scans and scancli's output) for a look
# afterwards.
#
# Prints the instant and real-time wall times of the scancli runs, the
# mechanical time of the real-time pages (the simulator's summed figure),
# and the ratios instant/real-time (the driver's share when the device is
# not the limit; aim: at most 0.25) and real-time/mechanical (what the stack
# adds to the scanner's own time; aim: at most 1.1).
set -euo pipefail
cd "$(dirname "$0")/../../.."
sheets_wanted="${1:-10}"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin="$PWD/build/default/bin"

root="$(mktemp -d /tmp/bench-scancli-XXXXXX)"
serial=BENCHSC01
export PLATFORM_ROOT="$root"
machine() { "$bin/machine" --root "$root" "$@" >/dev/null; }
sim() { "$bin/scannersim" "$@"; }
cleanup() {
  machine detach-scanner --serial "$serial" 2>/dev/null || true
  [ -n "${KEEP_ROOT:-}" ] || rm -rf "$root"
}
trap cleanup EXIT

sheets=()
for ((i = 0; i < sheets_wanted; ++i)); do sheets+=(chart:letter); done

machine init
machine install --build "$bin"
machine attach-scanner --serial "$serial"

now() { date +%s.%N; }
# The summed mechanical time of every page the daemon has scanned so far.
pages_ms() { sim status --serial "$serial" | sed -n 's/.* pages_ms=\([0-9.]*\).*/\1/p'; }

# One scancli run over a freshly loaded tray; prints its wall time in s.
scan() {
  local out="$root/scans-$1"
  sim load --serial "$serial" --tray "${sheets[@]}" >/dev/null
  local t0 t1
  t0=$(now)
  "$bin/scancli" --root "$root" --serial "$serial" --out "$out" --duplex --mode color --dpi 300 >"$root/$1.log"
  t1=$(now)
  local pages
  pages=$(find "$out" -name 'sheet-*-front.png' | wc -l)
  if [ "$pages" -ne "$sheets_wanted" ]; then
    echo "bench_scancli: the $1 run scanned $pages of $sheets_wanted sheets" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# Where a run's time went, from scancli's own lines ("sheet N front: ...
# read in R s (page start P s)"): the page starts, the reads, and the rest
# (process start, job start and end, the sheets' set-up and page ends).
breakdown() {
  awk -v total="$2" '/ read in / {
      for (i = 1; i <= NF; ++i) { if ($i == "in") read += $(i + 1); if ($i == "start") start += $(i + 1) } }
    END { printf "page starts %.2f s, reads %.2f s, the rest %.2f s", start, read, total - start - read }' "$root/$1.log"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

sim realtime --serial "$serial" off
instant=$(scan instant)
sim realtime --serial "$serial" on
before=$(pages_ms)
realtime=$(scan realtime)
after=$(pages_ms)
sim realtime --serial "$serial" off
mechanical=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", (b - a) / 1000 }')

printf 'scancli, %d letter charts, duplex colour 300 dpi\n' "$sheets_wanted"
printf '  instant run           %8.2f s   (%s)\n' "$instant" "$(breakdown instant "$instant")"
printf '  real-time run         %8.2f s   (%s)\n' "$realtime" "$(breakdown realtime "$realtime")"
printf '  mechanical time       %8.2f s   (the simulator'"'"'s pages, summed)\n' "$mechanical"
printf '  instant / real-time   %8.3f     (aim: <= 0.25)\n' "$(ratio "$instant" "$realtime")"
printf '  real-time / mechanical%8.3f     (aim: <= 1.1)\n' "$(ratio "$realtime" "$mechanical")"
