# A machine set up as the README says and left alone after a scan: its
# services sleep between the scanner's status rounds. Each service process
# of the root (the service control manager, the multi-scanner service, the
# HAL service) and the simulated scanner's daemon takes under a fifth of a
# CPU over three seconds. A watcher thread that woke itself for ever once
# kept every HAL service at most of a CPU.
new_machine IDLE01 chart
run scan 0 60 "$bin/scanstack" --root "$root" --scanner IDLE01 --out "$root/scans"

# root_processes: "pid name" of every process of this root: services run
# from under it, the simulator's daemon carries it in its environment.
root_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in
      "$root"/*) echo "${p#/proc/} $(basename "$exe")" ;;
      */scannersim | */scmd)
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "PLATFORM_ROOT=$root" && echo "${p#/proc/} $(basename "$exe")" ;;
    esac
  done
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

declare -A before
mapfile -t procs < <(root_processes)
[ "${#procs[@]}" -ge 3 ] || fail "fewer processes than the machine runs: ${procs[*]}"
for entry in "${procs[@]}"; do before[${entry%% *}]="$(ticks "${entry%% *}")"; done
sleep 3
hz="$(getconf CLK_TCK)"
for entry in "${procs[@]}"; do
  pid="${entry%% *}"
  used=$(( $(ticks "$pid") - before[$pid] ))
  # A fifth of a CPU over three seconds.
  [ "$used" -lt $((hz * 3 / 5)) ] || fail "${entry#* } (pid $pid) took $used of $((hz * 3)) clock ticks while the machine was idle"
done
