#!/usr/bin/env bash
# Scans the same sheets (default 20 duplex colour letter charts at 300 dpi)
# four ways in one run on one machine root with the services running:
# engine-level scancli, the whole stack without compression, the whole stack
# with JPEG, and the whole stack with the simulator in real-time mode beside
# the simulator's own mechanical time for those sheets. Prints pages (sides)
# per minute and the ratios.
#
#   standins/frontend/bench/bench_stack.sh [BIN_DIR]   (default build/default/bin)
#
# Environment: SHEET_COUNT (default 20), SCAN_ARGS (default "--duplex --dpi 300").
set -uo pipefail
cd "$(dirname "$0")/../../.."
bin="$(cd "${1:-build/default/bin}" && pwd)"
count="${SHEET_COUNT:-20}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --dpi 300}"
root="$(mktemp -d /tmp/bench-stack-XXXXXX)"
serial=BENCH01
export PLATFORM_ROOT="$root"
machine() { "$bin/machine" --root "$root" "$@" >/dev/null 2>&1; }
sim() { "$bin/scannersim" "$@" --serial "$serial"; }
cleanup() { machine stop; machine detach-scanner --serial "$serial"; rm -rf "$root"; }
trap cleanup EXIT
machine init && machine attach-scanner --serial "$serial" && machine install --build "$bin" && machine start ||
  { echo "the machine could not be set up" >&2; exit 1; }
sheets=(); for ((i = 0; i < count; ++i)); do sheets+=(chart); done
now_ms() { date +%s%3N; }
pages_ms() { sim status | sed -n 's/.*pages_ms=\([0-9.]*\).*/\1/p'; }

# run NAME COMMAND...: loads the sheets, runs the scan, sets ms_NAME and sides_NAME.
run() {
  local name="$1"; shift
  sim load --tray "${sheets[@]}" >/dev/null
  rm -rf "$root/$name"
  local start end
  start=$(now_ms)
  if "$@" --out "$root/$name" "${scan_args[@]}" >"$root/$name.log" 2>&1; then
    end=$(now_ms)
    printf -v "ms_$name" '%s' "$((end - start))"
  else
    printf -v "ms_$name" '%s' ""
    echo "$name: the scan failed: $(tail -2 "$root/$name.log")" >&2
    # Whatever it left in the tray and the paper path goes, so the next
    # way scans the same sheets.
    sim fault empty-tray >/dev/null; sim cover open >/dev/null; sim clear >/dev/null; sim cover close >/dev/null
  fi
  printf -v "sides_$name" '%s' "$(ls "$root/$name" 2>/dev/null | grep -c '\.\(png\|jpg\)$')"
}

run engine "$bin/scancli" --root "$root" --serial "$serial"
run stack "$bin/scanstack" --root "$root" --scanner "$serial"
run jpeg "$bin/scanstack" --root "$root" --scanner "$serial" --jpeg
sim realtime on >/dev/null
before=$(pages_ms)
run realtime "$bin/scanstack" --root "$root" --scanner "$serial"
after=$(pages_ms)
sim realtime off >/dev/null
mechanical=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%d", a - b }')

report() {  # report LABEL MS SIDES
  if [ -z "$2" ]; then printf '%-34s failed\n' "$1"; return; fi
  awk -v l="$1" -v ms="$2" -v s="$3" 'BEGIN { printf "%-34s %8.0f ms  %4d sides  %7.1f pages/min\n", l, ms, s, s * 60000 / ms }'
}
ratio() {  # ratio LABEL A B TARGET
  if [ -z "$2" ] || [ -z "$3" ] || [ "$3" = 0 ]; then printf '%-34s n/a\n' "$1"; return; fi
  awk -v l="$1" -v a="$2" -v b="$3" -v t="$4" 'BEGIN { printf "%-34s %6.2fx (target <= %s)\n", l, a / b, t }'
}
echo "$count sheets, scan options: ${scan_args[*]}"
report "engine-level scancli" "$ms_engine" "$sides_engine"
report "whole stack, no compression" "$ms_stack" "$sides_stack"
report "whole stack, JPEG" "$ms_jpeg" "$sides_jpeg"
report "whole stack, real-time scanner" "$ms_realtime" "$sides_realtime"
report "simulator's mechanical time" "$mechanical" "$sides_realtime"
ratio "stack / scancli" "$ms_stack" "$ms_engine" 1.5
ratio "stack JPEG / scancli" "$ms_jpeg" "$ms_engine" "-"
ratio "instant / real-time" "$ms_stack" "$ms_realtime" 0.25
ratio "real-time / mechanical" "$ms_realtime" "$mechanical" 1.1
