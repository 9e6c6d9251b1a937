#!/usr/bin/env bash
# Scans the same sheets (default 20 duplex colour letter sheets at 300 dpi,
# once test charts and once photograph-like sheets) in one run on one
# machine root with the services running, in rounds: in each round, for each
# kind of sheet, the engine-level scancli job, the whole stack writing PNG
# sides and the whole stack with JPEG, one after the other (A B C A B C ...).
# Then, once per kind of sheet, the whole stack with the simulator in
# real-time mode beside the simulator's own mechanical time for those pages.
#
# Each run tells its wall time and its CPU time: the front-end's (scancli or
# scanstack, all threads, from its rusage) and the services' (the HAL server,
# the multi-scanner service and the platform's daemons, from /proc/PID/stat
# before and after); the simulated scanner's own CPU is told apart, as it is
# the device and not the driver. Rates are sheets per minute and sides per
# minute. The CPU ratio of the stack to scancli is taken within each round;
# its median and spread are reported.
#
#   standins/frontend/bench/bench_stack.sh [BIN_DIR]   (default build/default/bin)
#
# Environment: SHEET_COUNT (default 20), SHEET_KINDS (default "chart photo"),
# ROUNDS (default 3), SCAN_ARGS (default "--duplex --mode color --dpi 300"),
# REALTIME (default 1; 0 leaves out the real-time runs).
set -uo pipefail
cd "$(dirname "$0")/../../.."
bin="$(cd "${1:-build/default/bin}" && pwd)"
count="${SHEET_COUNT:-20}"
rounds="${ROUNDS:-3}"
read -r -a kinds <<<"${SHEET_KINDS:-chart photo}"
read -r -a scan_args <<<"${SCAN_ARGS:---duplex --mode color --dpi 300}"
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

# The driver's resident processes: the services machine status lists with
# their pids, and every other process of this machine root (the platform's
# daemons) except the simulated scanner, which is listed on its own.
service_pids() {
  {
    "$bin/machine" --root "$root" status 2>/dev/null | sed -n 's/.* pid \([0-9][0-9]*\).*/\1/p'
    for d in /proc/[0-9]*; do
      tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "PLATFORM_ROOT=$root" && echo "${d#/proc/}"
    done
  } | sort -un | while read -r p; do
    [ "$p" = "$$" ] && continue
    case "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" in
      *scannersim*|*bench_stack*|"") ;;
      *) echo "$p" ;;
    esac
  done
}
sim_pids() {
  for d in /proc/[0-9]*; do
    case "$(tr '\0' ' ' 2>/dev/null <"$d/cmdline")" in
      *scannersim*"$serial"*|*scannersim*daemon*) tr '\0' '\n' 2>/dev/null <"$d/environ" |
        grep -qx "PLATFORM_ROOT=$root" && echo "${d#/proc/}" ;;
    esac
  done
}
. scripts/bench_cpu.sh
services=($(service_pids))
scanner=($(sim_pids))

# run NAME KIND COMMAND...: loads the sheets, runs the scan; sets, for
# NAME_KIND, wall_, client_, services_, scanner_ (seconds) and sides_.
run() {
  local name="$1" kind="$2"; shift 2
  local key="${name}_${kind}" sheets=() i
  for ((i = 0; i < count; ++i)); do sheets+=("$kind"); done
  sim load --tray "${sheets[@]}" >/dev/null
  rm -rf "$root/$key"
  local s0 m0 s1 m1
  s0=$(cpu_of "${services[@]}"); m0=$(cpu_of "${scanner[@]}")
  if /usr/bin/time -f '%e %U %S' -o "$root/$key.time" "$@" --out "$root/$key" "${scan_args[@]}" \
      >"$root/$key.log" 2>&1; then
    s1=$(cpu_of "${services[@]}"); m1=$(cpu_of "${scanner[@]}")
    read -r w u s <"$root/$key.time"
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
}

# One line of the table; keeps the figures of the round for the ratios.
declare -A cpu_ratio
row() {  # row LABEL KEY
  local w="wall_$2" c="client_$2" s="services_$2" m="scanner_$2" n="sides_$2"
  if [ -z "${!w:-}" ]; then printf '  %-30s failed\n' "$1"; return; fi
  awk -v l="$1" -v w="${!w}" -v c="${!c}" -v s="${!s}" -v m="${!m}" -v n="${!n}" -v sh="$count" 'BEGIN {
    printf "  %-30s %7.2f s wall  CPU %7.2f s (client %6.2f + services %6.2f)  scanner %5.2f s  %6.1f sheets/min  %6.1f sides/min\n",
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

echo "$count sheets of each kind, scan options: ${scan_args[*]}; $rounds rounds, instant mode"
declare -A ratios_png ratios_jpeg
for ((r = 1; r <= rounds; ++r)); do
  echo "round $r:"
  for kind in "${kinds[@]}"; do
    run engine "$kind" "$bin/scancli" --root "$root" --serial "$serial"
    run stack "$kind" "$bin/scanstack" --root "$root" --scanner "$serial"
    run jpeg "$kind" "$bin/scanstack" --root "$root" --scanner "$serial" --jpeg
    row "$kind, engine-level scancli" "engine_$kind"
    row "$kind, whole stack, PNG" "stack_$kind"
    row "$kind, whole stack, JPEG" "jpeg_$kind"
    e=$(total "engine_$kind"); p=$(total "stack_$kind"); j=$(total "jpeg_$kind")
    if [ -n "$e" ] && [ -n "$p" ]; then
      ratios_png[$kind]+="$(awk -v a="$p" -v b="$e" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
    fi
    if [ -n "$e" ] && [ -n "$j" ]; then
      ratios_jpeg[$kind]+="$(awk -v a="$j" -v b="$e" 'BEGIN { if (b > 0) printf "%.4f ", a / b }')"
    fi
  done
done

if [ "${REALTIME:-1}" != 0 ]; then
  echo "real time (the simulator paced at its sensor's line rate):"
  sim realtime on >/dev/null
  for kind in "${kinds[@]}"; do
    before=$(pages_ms)
    run realtime "$kind" "$bin/scanstack" --root "$root" --scanner "$serial"
    after=$(pages_ms)
    printf -v "mechanical_$kind" '%s' "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", (a - b) / 1000 }')"
    row "$kind, whole stack, real-time" "realtime_$kind"
    m="mechanical_$kind"
    printf '  %-30s %7.2f s\n' "$kind, mechanical time" "${!m}"
  done
  sim realtime off >/dev/null
fi

echo "ratios (CPU: client plus services; per round, median (min-max)):"
for kind in "${kinds[@]}"; do
  # shellcheck disable=SC2086
  printf '  %-44s %s (target <= 1.3)\n' "$kind: stack PNG CPU / scancli CPU" "$(spread ${ratios_png[$kind]:-})"
  # shellcheck disable=SC2086
  printf '  %-44s %s\n' "$kind: stack JPEG CPU / scancli CPU" "$(spread ${ratios_jpeg[$kind]:-})"
  w="wall_stack_$kind"; we="wall_engine_$kind"; rt="wall_realtime_$kind"; m="mechanical_$kind"
  if [ -n "${!w:-}" ] && [ -n "${!we:-}" ]; then
    awk -v l="$kind: stack wall / scancli wall (last round)" -v a="${!w}" -v b="${!we}" \
      'BEGIN { printf "  %-44s %.3f\n", l, a / b }'
  fi
  if [ -n "${!rt:-}" ] && [ -n "${!w:-}" ]; then
    awk -v l="$kind: instant / real-time (stack)" -v a="${!w}" -v b="${!rt}" \
      'BEGIN { printf "  %-44s %.3f (aim <= 0.25)\n", l, a / b }'
    awk -v l="$kind: real-time / mechanical (stack)" -v a="${!rt}" -v b="${!m}" \
      'BEGIN { if (b > 0) printf "  %-44s %.3f\n", l, a / b }'
  fi
done
