#!/usr/bin/env bash
# What attached, idle scanners cost: a machine root with the services
# started and N simulated scanners attached, nobody scanning; for each
# process of the machine (service control manager, multi-scanner service,
# each HAL server, the simulated scanners' daemons) the CPU it used over a
# while, as a share of one CPU, and how often its threads woke (context
# switches per second, all threads).
#
#   tools/bench/bench_idle.sh [SECONDS [COUNTS]]   (default 60, "1 4")
#
# Environment: BIN_DIR uses a build as it stands instead of building.
# Aim: each scanner's services (its HAL server and its share of the
# multi-scanner service) at most 0.2% of one CPU, the engine's status round
# included.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
counts="${2:-1 4}"
bin="${BIN_DIR:-}"
[ -n "$bin" ] || { cmake --preset default >/dev/null && cmake --build --preset default >/dev/null && bin=build/default/bin; }
bin="$(cd "$bin" && pwd)"
ticks=$(getconf CLK_TCK)

root=""
serials=()
cleanup() {
  [ -n "$root" ] || return 0
  "$bin/machine" --root "$root" stop >/dev/null 2>&1 || true
  local s
  for s in "${serials[@]}"; do "$bin/machine" --root "$root" detach-scanner --serial "$s" >/dev/null 2>&1 || true; done
  rm -rf "$root"
  root=""
}
trap cleanup EXIT

# The machine's processes as "PID NAME", NAME the program's file name.
machine_pids() {
  local d cmd
  for d in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "PLATFORM_ROOT=$root" || continue
    cmd="$(tr '\0' '\n' 2>/dev/null <"$d/cmdline" | head -1)" || continue
    cmd="${cmd##*/}"
    echo "${d#/proc/} ${cmd##*\\}"
  done
}

# "TICKS SWITCHES" of one process: CPU ticks (user + system) and the
# context switches of all its threads.
sample() {
  local pid="$1" line switches
  line="$(cat "/proc/$pid/stat" 2>/dev/null)" || { echo "0 0"; return; }
  line="${line##*) }"
  # shellcheck disable=SC2086
  set -- $line
  switches=$(cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s + 0 }') || switches=0
  echo "$((${12} + ${13})) $switches"
}

run() {
  local n="$1" i s
  root="$(mktemp -d /tmp/bench-idle-XXXXXX)"
  export PLATFORM_ROOT="$root"
  serials=()
  "$bin/machine" --root "$root" init >/dev/null
  for ((i = 1; i <= n; ++i)); do
    s="$(printf 'IDLE%04d' "$i")"
    serials+=("$s")
    "$bin/machine" --root "$root" attach-scanner --serial "$s" --sheets chart:letter >/dev/null
  done
  "$bin/machine" --root "$root" install --build "$bin" >/dev/null
  "$bin/machine" --root "$root" stop >/dev/null
  "$bin/machine" --root "$root" start >/dev/null
  # Until the service holds every scanner's device object and every HAL
  # server runs (and a few seconds more for their start-up to settle).
  local status
  for ((i = 0; i < 300; ++i)); do
    status="$("$bin/machine" --root "$root" status)"
    [ "$(grep -c 'device object held by' <<<"$status")" -ge "$n" ] &&
      [ "$(grep -c 'PX4820HS_.* running' <<<"$status")" -ge "$n" ] && break
    sleep 0.2
  done
  sleep 5
  local -A before=() name=()
  local pid prog
  while read -r pid prog; do
    name[$pid]="$prog"
    before[$pid]="$(sample "$pid")"
  done < <(machine_pids)
  sleep "$seconds"
  echo "$n scanner(s), idle for $seconds s:"
  printf '  %-28s %8s %10s\n' process "CPU %" "wakeups/s"
  local t0 w0 t1 w1 services=0 lines=()
  for pid in "${!name[@]}"; do
    read -r t0 w0 <<<"${before[$pid]}"
    read -r t1 w1 <<<"$(sample "$pid")"
    prog="${name[$pid]}"
    case "$prog" in PX4820HS*) prog="HAL server ${prog#PX4820HS_}" ;; scannersim) prog="simulator" ;; esac
    lines+=("$(printf '  %-28s %8s %10s' "$prog ($pid)" \
      "$(awk -v t=$((t1 - t0)) -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * t / hz / s }')" \
      "$(awk -v w=$((w1 - w0)) -v s="$seconds" 'BEGIN { printf "%.1f", w / s }')")")
    case "${name[$pid]}" in PX4820HS* | PX4820MultiScanner) services=$((services + t1 - t0)) ;; esac
  done
  printf '%s\n' "${lines[@]}" | sort
  awk -v t="$services" -v hz="$ticks" -v s="$seconds" -v n="$n" \
    'BEGIN { printf "  services per scanner (HAL server + share of the multi-scanner service): %.3f %% of a CPU (aim: at most 0.2)\n", 100 * t / hz / s / n }'
  cleanup
}

for n in $counts; do run "$n"; done
