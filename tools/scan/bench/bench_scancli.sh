#!/usr/bin/env bash
# scancli end to end: letter sheets scanned duplex in colour at 300 dpi
# through the engine driver, once test charts and once photograph-like
# sheets, with the simulated scanner at instant timing and paced at its
# sensor's line rate, beside the time the paper path itself needs for those
# pages. The runs go in rounds, chart and photo one after the other in each
# (instant runs; then one real-time run of each).
#
#   tools/scan/bench/bench_scancli.sh [SHEETS]     (default 20)
#
# Environment: ROUNDS (default 3: instant runs of each kind), KEEP_ROOT=1
# keeps the machine root (its scans and scancli's output) for a look
# afterwards, BIN_DIR uses a build as it stands instead of building.
#
# Prints, for each run, its wall time, scancli's CPU time (all its threads,
# from its rusage) and the simulated scanner's, sheets and sides per minute,
# and where the wall time went; then per kind of sheet the ratios
# instant/real-time (the driver's share when the device is not the limit;
# aim: at most 0.25) and real-time/mechanical (what the stack adds to the
# scanner's own time; with photos, aim: no more than the chart's plus 0.01).
set -euo pipefail
cd "$(dirname "$0")/../../.."
sheets_wanted="${1:-20}"
rounds="${ROUNDS:-3}"
if [ -n "${BIN_DIR:-}" ]; then
  bin="$(cd "$BIN_DIR" && pwd)"
else
  cmake --preset default >/dev/null
  cmake --build --preset default >/dev/null
  bin="$PWD/build/default/bin"
fi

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

machine init
machine install --build "$bin"
machine attach-scanner --serial "$serial"

# The summed mechanical time of every page the daemon has scanned so far.
pages_ms() { sim status --serial "$serial" | sed -n 's/.* pages_ms=\([0-9.]*\).*/\1/p'; }
sim_pids() {
  for d in /proc/[0-9]*; do
    case "$(tr '\0' ' ' 2>/dev/null <"$d/cmdline")" in
      *scannersim*) tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "PLATFORM_ROOT=$root" && echo "${d#/proc/}" ;;
    esac
  done
}
. scripts/bench_cpu.sh
scanner=($(sim_pids))

# Where a run's time went, from scancli's own lines ("sheet N front: ...
# read in R s (page start P s)"): the page starts, the reads, and the rest
# (process start, job start and end, the sheets' set-up and page ends).
breakdown() {
  awk -v total="$2" '/ read in / {
      for (i = 1; i <= NF; ++i) { if ($i == "in") read += $(i + 1); if ($i == "start") start += $(i + 1) } }
    END { printf "page starts %.2f s, reads %.2f s, the rest %.2f s", start, read, total - start - read }' "$root/$1.log"
}

# scan NAME KIND: one scancli run over a freshly loaded tray of KIND
# sheets; prints "WALL CPU SCANNER_CPU" in seconds.
scan() {
  local out="$root/scans-$1" sheets=() i
  for ((i = 0; i < sheets_wanted; ++i)); do sheets+=("$2:letter"); done
  sim load --serial "$serial" --tray "${sheets[@]}" >/dev/null
  local m0 m1
  m0=$(cpu_of "${scanner[@]}")
  /usr/bin/time -f '%e %U %S' -o "$root/$1.time" \
    "$bin/scancli" --root "$root" --serial "$serial" --out "$out" --duplex --mode color --dpi 300 >"$root/$1.log"
  m1=$(cpu_of "${scanner[@]}")
  local pages
  pages=$(find "$out" -name 'sheet-*-front.png' | wc -l)
  if [ "$pages" -ne "$sheets_wanted" ]; then
    echo "bench_scancli: the $1 run scanned $pages of $sheets_wanted sheets" >&2
    exit 1
  fi
  read -r w u s <"$root/$1.time"
  awk -v w="$w" -v u="$u" -v s="$s" -v a="$m0" -v b="$m1" 'BEGIN { printf "%.3f %.3f %.3f", w, u + s, b - a }'
}
line() {  # line LABEL NAME WALL CPU SCANNER
  awk -v l="$1" -v w="$3" -v c="$4" -v m="$5" -v n="$sheets_wanted" -v b="$(breakdown "$2" "$3")" 'BEGIN {
    printf "  %-24s %7.2f s wall  scancli CPU %6.2f s  scanner CPU %6.2f s  %6.1f sheets/min  %6.1f sides/min  (%s)\n",
      l, w, c, m, n * 60 / w, 2 * n * 60 / w, b }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

printf 'scancli, %d letter sheets of each kind, duplex colour 300 dpi, %d rounds of instant runs\n' \
  "$sheets_wanted" "$rounds"
sim realtime --serial "$serial" off >/dev/null
declare -A walls cpus
for ((r = 1; r <= rounds; ++r)); do
  for kind in chart photo; do
    read -r w c m <<<"$(scan "instant-$kind-$r" "$kind")"
    line "$kind instant, round $r" "instant-$kind-$r" "$w" "$c" "$m"
    walls[$kind]+="$w "
    cpus[$kind]+="$c "
  done
done
declare -A realtime mechanical
for kind in chart photo; do
  sim realtime --serial "$serial" on >/dev/null
  before=$(pages_ms)
  read -r w c m <<<"$(scan "realtime-$kind" "$kind")"
  after=$(pages_ms)
  sim realtime --serial "$serial" off >/dev/null
  realtime[$kind]="$w"
  mechanical[$kind]=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", (b - a) / 1000 }')
  line "$kind real-time" "realtime-$kind" "$w" "$c" "$m"
  printf '  %-24s %7.2f s      (the simulator'"'"'s pages, summed)\n' "$kind mechanical time" "${mechanical[$kind]}"
done
echo "per kind of sheet (instant: median of the rounds, range in brackets):"
for kind in chart photo; do
  # shellcheck disable=SC2086
  wi=$(median ${walls[$kind]}); ci=$(median ${cpus[$kind]})
  # shellcheck disable=SC2086
  awk -v k="$kind" -v wi="$wi" -v wr="$(range ${walls[$kind]})" -v ci="$ci" -v cr="$(range ${cpus[$kind]})" \
    -v rt="${realtime[$kind]}" -v m="${mechanical[$kind]}" 'BEGIN {
    printf "  %-6s instant %.2f s wall (%s), scancli CPU %.2f s (%s); instant / real-time %.3f (aim <= 0.25); real-time / mechanical %.3f\n",
      k, wi, wr, ci, cr, wi / rt, rt / m }'
done
awk -v c="${realtime[chart]}" -v cm="${mechanical[chart]}" -v p="${realtime[photo]}" -v pm="${mechanical[photo]}" 'BEGIN {
  printf "  photo real-time / mechanical %.3f against the chart'"'"'s %.3f + 0.01: %s\n", p / pm, c / cm,
    (p / pm <= c / cm + 0.01) ? "within" : "over" }'
