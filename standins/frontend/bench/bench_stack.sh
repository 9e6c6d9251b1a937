#!/usr/bin/env bash
# Scans the same sheets (default 6 duplex colour letter sheets, once test
# charts and once photograph-like sheets, at 150, 300 and 600 dpi) in one
# run on one machine root with the services running, in rounds: in each
# round, for each resolution and kind of sheet, the engine-level scancli job,
# the whole stack writing PNG sides and the whole stack with JPEG, one after
# the other (A B C A B C ...), after one untimed sheet each way at every
# resolution warms the services up. Then, once per kind of sheet at one
# resolution, the whole stack with the simulator in real-time mode beside
# the simulator's own mechanical time for those pages.
#
# Each run tells its wall time and its CPU time: the front-end's (scancli or
# scanstack, all threads, from its rusage) and the services' (the HAL server,
# the multi-scanner service and the platform's daemons, from /proc/PID/stat
# before and after); the simulated scanner's own CPU is told apart, as it is
# the device and not the driver. Rates are sheets per minute and sides per
# minute. The CPU ratio of the stack to scancli is taken within each round;
# its median and spread are reported. scancli writes PNG only: the JPEG
# stack's ratio is to scancli writing PNG.
#
# Each run also tells the peak resident memory (the high-water mark, reset
# before the run) of the front-end and of each service, and at 600 dpi it is
# set beside one side's raw size (from the scancli images) as
# 1.2 x raw + 64 MB.
#
#   standins/frontend/bench/bench_stack.sh [BIN_DIR]   (default build/default/bin)
#
# Environment: SHEET_COUNT (default 6), SHEET_KINDS (default "chart photo"),
# DPIS (default "150 300 600"), ROUNDS (default 2), SCAN_ARGS (default
# "--duplex --mode color"), REALTIME (default 1; 0 leaves out the real-time
# runs), REALTIME_DPI (default 300).
set -uo pipefail
cd "$(dirname "$0")/../../.."
bin="$(cd "${1:-build/default/bin}" && pwd)"
count="${SHEET_COUNT:-6}"
rounds="${ROUNDS:-2}"
read -r -a dpis <<<"${DPIS:-150 300 600}"
realtime_dpi="${REALTIME_DPI:-300}"
read -r -a kinds <<<"${SHEET_KINDS:-chart photo}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --mode color}"
root="$(mktemp -d /tmp/bench-stack-XXXXXX)"
serial=BENCH01
export PLATFORM_ROOT="$root"
machine() { "$bin/machine" --root "$root" "$@" >/dev/null 2>&1; }
sim() { "$bin/scannersim" "$@" --serial "$serial"; }
cleanup() { machine stop; machine detach-scanner --serial "$serial"; rm -rf "$root"; }
trap cleanup EXIT
machine init && machine attach-scanner --serial "$serial" && machine install --build "$bin" && machine start ||
  { echo "the machine could not be set up" >&2; exit 1; }
pages_ms() { sim status | sed -n 's/.*pages_ms=\([0-9.]*\).*/\1/p'; }

. scripts/bench_cpu.sh
. scripts/bench_machine.sh
services=($(service_pids))
scanner=($(sim_pids "$serial"))

# The high-water mark of a process's resident memory, in MB, and its reset.
peak_mb() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
reset_peak() { echo 5 >"/proc/$1/clear_refs" 2>/dev/null; }

# run NAME KIND DPI COMMAND...: loads the sheets, runs the scan at DPI; sets,
# for NAME_KIND_DPI, wall_, client_, services_, scanner_ (seconds), sides_
# and peaks_ (the client's and each service's peak resident memory).
run() {
  local name="$1" kind="$2" dpi="$3"; shift 3
  local key="${name}_${kind}_${dpi}" sheets=() i p
  for ((i = 0; i < count; ++i)); do sheets+=("$kind"); done
  sim load --tray "${sheets[@]}" >/dev/null
  rm -rf "$root/$key"
  local s0 m0 s1 m1
  for p in "${services[@]}"; do reset_peak "$p"; done
  s0=$(cpu_of "${services[@]}"); m0=$(cpu_of "${scanner[@]}")
  if /usr/bin/time -f '%e %U %S %M' -o "$root/$key.time" "$@" --out "$root/$key" "${scan_args[@]}" --dpi "$dpi" \
      >"$root/$key.log" 2>&1; then
    s1=$(cpu_of "${services[@]}"); m1=$(cpu_of "${scanner[@]}")
    read -r w u s rss <"$root/$key.time"
    local peaks="client $((rss / 1024))"
    for p in "${services[@]}"; do peaks+=" $(name_of "$p") $(peak_mb "$p")"; done
    printf -v "peaks_$key" '%s' "$peaks"
    printf -v "wall_$key" '%s' "$w"
    printf -v "client_$key" '%s' "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')"
    printf -v "services_$key" '%s' "$(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.3f", b - a }')"
    printf -v "scanner_$key" '%s' "$(awk -v a="$m0" -v b="$m1" 'BEGIN { printf "%.3f", b - a }')"
  else
    printf -v "wall_$key" '%s' ""
    echo "$key: the scan failed: $(tail -2 "$root/$key.log")" >&2
    # Whatever it left in the tray and the paper path goes, so the next
    # way scans the same sheets.
    sim fault empty-tray >/dev/null; sim cover open >/dev/null; sim clear >/dev/null; sim cover close >/dev/null
  fi
  printf -v "sides_$key" '%s' "$(ls "$root/$key" 2>/dev/null | grep -c '\.\(png\|jpg\)$')"
  # The images are kept only as long as the run needs them.
  [ "$name" = engine ] || rm -rf "${root:?}/$key"
}

# One side's raw size in MB, from the width and height of a PNG side that
# scancli wrote (3 bytes a pixel).
raw_side_mb() {
  local f
  f=$(ls "$root/$1"/*.png 2>/dev/null | head -1)
  [ -n "$f" ] || return
  od -An -tu1 -j16 -N8 "$f" | awk '{ w = $1 * 16777216 + $2 * 65536 + $3 * 256 + $4
    h = $5 * 16777216 + $6 * 65536 + $7 * 256 + $8; printf "%.1f", w * h * 3 / 1e6 }'
}
# The peaks of a run, each against the bound when one is given.
peaks_row() {  # peaks_row LABEL KEY [BOUND_MB]
  local v="peaks_$2"
  [ -n "${!v:-}" ] || return
  awk -v l="$1" -v p="${!v}" -v b="${3:-}" 'BEGIN {
    n = split(p, f, " "); line = sprintf("  %-42s peak MB:", l)
    for (i = 1; i < n; i += 2) {
      line = line sprintf(" %s %s", f[i], f[i + 1])
      if (b != "" && f[i + 1] + 0 > b + 0) line = line "(over)"
    }
    print line (b != "" ? sprintf("  (bound %.0f MB)", b) : "") }'
}

# One line of the table; keeps the figures of the round for the ratios.
declare -A cpu_ratio
row() {  # row LABEL KEY
  local w="wall_$2" c="client_$2" s="services_$2" m="scanner_$2" n="sides_$2"
  if [ -z "${!w:-}" ]; then printf '  %-30s failed\n' "$1"; return; fi
  awk -v l="$1" -v w="${!w}" -v c="${!c}" -v s="${!s}" -v m="${!m}" -v n="${!n}" -v sh="$count" 'BEGIN {
    printf "  %-42s %7.2f s wall  CPU %7.2f s (client %6.2f + services %6.2f)  scanner %5.2f s  %6.1f sheets/min  %6.1f sides/min\n",
      l, w, c + s, c, s, m, sh * 60 / w, n * 60 / w }'
}
total() {  # total KEY: client plus services CPU
  local c="client_$1" s="services_$1"
  [ -n "${!c:-}" ] && awk -v c="${!c}" -v s="${!s}" 'BEGIN { printf "%.3f", c + s }'
}
spread() {  # spread VALUES...: median (min-max)
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f-%.3f, %d rounds)", m, v[1], v[NR], NR }'
}

echo "$count sheets of each kind, scan options: ${scan_args[*]}, at ${dpis[*]} dpi; $rounds rounds, instant mode"
echo "load before: $(uptime)"
# Warm-up, not counted: one sheet each way at every resolution, so that the
# first timed stack job does not also pay for the services' first client
# (modules loaded, pools made) while scancli, a process of its own every
# time, pays nothing of the kind.
full_count="$count"
count=1
for dpi in "${dpis[@]}"; do
  run warm "${kinds[0]}" "$dpi" "$bin/scancli" --root "$root" --serial "$serial"
  run warm "${kinds[0]}" "$dpi" "$bin/scanstack" --root "$root" --scanner "$serial"
  run warm "${kinds[0]}" "$dpi" "$bin/scanstack" --root "$root" --scanner "$serial" --jpeg
done
count="$full_count"
declare -A ratios_png ratios_jpeg wall_png wall_jpeg
for ((r = 1; r <= rounds; ++r)); do
  echo "round $r:"
  for dpi in "${dpis[@]}"; do
    for kind in "${kinds[@]}"; do
      k="${kind}_${dpi}"
      run engine "$kind" "$dpi" "$bin/scancli" --root "$root" --serial "$serial"
      run stack "$kind" "$dpi" "$bin/scanstack" --root "$root" --scanner "$serial"
      run jpeg "$kind" "$dpi" "$bin/scanstack" --root "$root" --scanner "$serial" --jpeg
      row "$kind $dpi dpi, engine-level scancli" "engine_$k"
      row "$kind $dpi dpi, whole stack, PNG" "stack_$k"
      row "$kind $dpi dpi, whole stack, JPEG" "jpeg_$k"
      bound=""
      if [ "$dpi" = 600 ]; then
        raw=$(raw_side_mb "engine_$k")
        [ -n "$raw" ] && bound=$(awk -v r="$raw" 'BEGIN { printf "%.0f", 1.2 * r + 64 }')
        echo "  one side raw: ${raw:-?} MB"
      fi
      peaks_row "scancli" "engine_$k" "$bound"
      peaks_row "stack PNG" "stack_$k" "$bound"
      peaks_row "stack JPEG" "jpeg_$k" "$bound"
      rm -rf "${root:?}/engine_$k"
      e=$(total "engine_$k"); p=$(total "stack_$k"); j=$(total "jpeg_$k")
      we="wall_engine_$k"; wp="wall_stack_$k"; wj="wall_jpeg_$k"
      if [ -n "$e" ] && [ -n "$p" ]; then
        ratios_png[$k]+="$(awk -v a="$p" -v b="$e" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
        wall_png[$k]+="$(awk -v a="${!wp}" -v b="${!we}" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
      fi
      if [ -n "$e" ] && [ -n "$j" ]; then
        ratios_jpeg[$k]+="$(awk -v a="$j" -v b="$e" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
        wall_jpeg[$k]+="$(awk -v a="${!wj}" -v b="${!we}" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
      fi
    done
  done
done
echo "load after: $(uptime)"

if [ "${REALTIME:-1}" != 0 ]; then
  echo "real time (the simulator paced at its sensor's line rate):"
  sim realtime on >/dev/null
  for kind in "${kinds[@]}"; do
    before=$(pages_ms)
    run realtime "$kind" "$realtime_dpi" "$bin/scanstack" --root "$root" --scanner "$serial"
    after=$(pages_ms)
    printf -v "mechanical_$kind" '%s' "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", (a - b) / 1000 }')"
    row "$kind $realtime_dpi dpi, whole stack, real-time" "realtime_${kind}_$realtime_dpi"
    m="mechanical_$kind"
    printf '  %-30s %7.2f s\n' "$kind, mechanical time" "${!m}"
  done
  sim realtime off >/dev/null
fi

echo "ratios (CPU: client plus services; per round, median (min-max)):"
for dpi in "${dpis[@]}"; do
  for kind in "${kinds[@]}"; do
    k="${kind}_${dpi}"
    # shellcheck disable=SC2086
    printf '  %-48s CPU %s (target <= 1.3), wall %s\n' "$kind $dpi dpi: stack PNG / scancli" \
      "$(spread ${ratios_png[$k]:-})" "$(spread ${wall_png[$k]:-})"
    # shellcheck disable=SC2086
    printf '  %-48s CPU %s (target <= 1.3), wall %s\n' "$kind $dpi dpi: stack JPEG / scancli (PNG)" \
      "$(spread ${ratios_jpeg[$k]:-})" "$(spread ${wall_jpeg[$k]:-})"
  done
done
for kind in "${kinds[@]}"; do
  w="wall_stack_${kind}_$realtime_dpi"; rt="wall_realtime_${kind}_$realtime_dpi"; m="mechanical_$kind"
  if [ -n "${!rt:-}" ] && [ -n "${!w:-}" ]; then
    awk -v l="$kind $realtime_dpi dpi: instant / real-time (stack)" -v a="${!w}" -v b="${!rt}" \
      'BEGIN { printf "  %-48s %.3f (aim <= 0.25)\n", l, a / b }'
    awk -v l="$kind $realtime_dpi dpi: real-time / mechanical (stack)" -v a="${!rt}" -v b="${!m}" \
      'BEGIN { if (b > 0) printf "  %-48s %.3f\n", l, a / b }'
  fi
done
