#!/usr/bin/env bash
# What attached scanners cost while nobody scans, and what several cost
# scanning at once. Two machine roots, services installed and started as a
# user has them: on the first one scanner is attached, on the second four.
# On each, after the services have settled, the CPU of every driver process
# (each HAL server, the multi-scanner service, the platform's daemons) and
# of the simulated scanners (the devices, told apart) over IDLE_SECONDS, as
# a share of one CPU, with the wake-ups they took (context switches). Then,
# on the second, every scanner loaded with the same sheets and paced at its
# sensor's line rate (real time), the whole stack scanning all four at once
# (one scanstack each), beside one scanner's mechanical time for its pages
# as the simulator sums it (pages_ms).
#
#   standins/frontend/bench/bench_scanners.sh [BIN_DIR]   (default build/default/bin)
#
# Environment: IDLE_SECONDS (default 60), SETTLE_SECONDS (default 15),
# SHEET_COUNT (default 6), SHEET_KIND (default photo), SCAN_ARGS (default
# "--duplex --mode color --dpi 300").
set -uo pipefail
cd "$(dirname "$0")/../../.."
bin="$(cd "${1:-build/default/bin}" && pwd)"
idle="${IDLE_SECONDS:-60}"
settle="${SETTLE_SECONDS:-15}"
count="${SHEET_COUNT:-6}"
kind="${SHEET_KIND:-photo}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --mode color --dpi 300}"
. scripts/bench_cpu.sh
. scripts/bench_machine.sh
root=""
serials=()
machine() { "$bin/machine" --root "$root" "$@" >/dev/null 2>&1; }
# Takes the current machine root down.
down() {
  local s
  [ -n "$root" ] || return 0
  machine stop
  for s in "${serials[@]}"; do machine detach-scanner --serial "$s"; done
  rm -rf "$root"
  root=""
}
trap down EXIT

# up N: a new machine root with N scanners (BENCHSC1..N), services started.
up() {
  root="$(mktemp -d /tmp/bench-scanners-XXXXXX)"
  export PLATFORM_ROOT="$root"
  machine init || return 1
  local i
  serials=()
  for ((i = 1; i <= $1; ++i)); do
    serials+=("BENCHSC$i")
    machine attach-scanner --serial "BENCHSC$i" || return 1
  done
  machine install --build "$bin" && machine start
}

switches_of() {
  local p t total=0 v n
  for p in "$@"; do
    for t in /proc/"$p"/task/*; do
      v=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)
      n=$(awk '/^nonvoluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)
      total=$((total + ${v:-0} + ${n:-0}))
    done
  done
  echo "$total"
}

# idle_row: each process's share of a CPU and wake-ups a second over the
# idle window, and the driver's sum.
measure_idle() {
  local services=($(service_pids)) devices=($(sim_pids)) p
  declare -A c0 w0
  for p in "${services[@]}" "${devices[@]}"; do c0[$p]=$(cpu_of "$p"); w0[$p]=$(switches_of "$p"); done
  local t0 t1
  t0=$(date +%s.%N)
  sleep "$idle"
  t1=$(date +%s.%N)
  local sum=0 line
  for p in "${services[@]}" "${devices[@]}"; do
    local c1 w1 kindof=driver
    c1=$(cpu_of "$p"); w1=$(switches_of "$p")
    case " ${devices[*]} " in *" $p "*) kindof=device ;; esac
    line=$(awk -v n="$(name_of "$p")" -v k="$kindof" -v a="${c0[$p]}" -v b="$c1" -v x="${w0[$p]}" -v y="$w1" \
      -v t0="$t0" -v t1="$t1" 'BEGIN { printf "  %-7s %-24s %6.3f%% of a CPU  %7.1f wake-ups/s", k, n,
        (b - a) * 100 / (t1 - t0), (y - x) / (t1 - t0) }')
    echo "$line"
    [ "$kindof" = driver ] && sum=$(awk -v s="$sum" -v a="${c0[$p]}" -v b="$c1" -v t0="$t0" -v t1="$t1" \
      'BEGIN { printf "%.4f", s + (b - a) * 100 / (t1 - t0) }')
  done
  echo "  driver processes together: ${sum}% of a CPU"
}

echo "load before: $(uptime)"
up 1 || { echo "the machine could not be set up" >&2; exit 1; }
sleep "$settle"
echo "one scanner attached, idle for ${idle} s (target: its services <= 0.2% of a CPU; the driver rows are"
echo "counted, the device rows are the simulated scanner standing in for the hardware and are not):"
measure_idle
down
up 4 || { echo "the machine could not be set up" >&2; exit 1; }
sleep "$settle"
echo "four scanners attached, idle for ${idle} s:"
measure_idle

echo "four scanners scanning at once in real time, $count $kind sheets each, ${scan_args[*]}:"
sheets=()
for ((i = 0; i < count; ++i)); do sheets+=("$kind"); done
declare -A before
for s in "${serials[@]}"; do
  "$bin/scannersim" realtime --serial "$s" on >/dev/null
  "$bin/scannersim" load --serial "$s" --tray "${sheets[@]}" >/dev/null
  before[$s]=$("$bin/scannersim" status --serial "$s" | sed -n 's/.*pages_ms=\([0-9.]*\).*/\1/p')
done
t0=$(date +%s.%N)
pids=()
for s in "${serials[@]}"; do
  "$bin/scanstack" --root "$root" --scanner "$s" --out "$root/out-$s" "${scan_args[@]}" >"$root/$s.log" 2>&1 &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
t1=$(date +%s.%N)
[ "$failed" = 0 ] || echo "  a scan failed: $(tail -n 2 "$root"/*.log)"
mech_max=0
for s in "${serials[@]}"; do
  after=$("$bin/scannersim" status --serial "$s" | sed -n 's/.*pages_ms=\([0-9.]*\).*/\1/p')
  m=$(awk -v a="$after" -v b="${before[$s]}" 'BEGIN { printf "%.3f", (a - b) / 1000 }')
  sides=$(ls "$root/out-$s" 2>/dev/null | grep -c '\.\(png\|jpg\)$')
  echo "  $s: $sides sides, mechanical ${m} s"
  mech_max=$(awk -v a="$mech_max" -v b="$m" 'BEGIN { print (b > a ? b : a) }')
done
awk -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" -v m="$mech_max" 'BEGIN {
  printf "  wall %.2f s for all four; one scanner'"'"'s mechanical time %.2f s; wall / mechanical %.3f (target <= 1.1)\n", w, m, w / m }'
echo "load after: $(uptime)"
