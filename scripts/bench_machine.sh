# Sourced by the end-to-end benchmarks after bench_cpu.sh, with $bin (the
# build's bin folder) and $root (the machine root) set: the processes of the
# machine, told apart as the driver's and the simulated scanners'.

# The driver's resident processes: the services machine status lists with
# their pids, and every other process of this machine root (the platform's
# daemons) except the simulated scanners and the benchmark itself.
service_pids() {
  {
    "$bin/machine" --root "$root" status 2>/dev/null | sed -n 's/.* pid \([0-9][0-9]*\).*/\1/p'
    for d in /proc/[0-9]*; do
      tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "PLATFORM_ROOT=$root" && echo "${d#/proc/}"
    done
  } | sort -un | while read -r p; do
    [ "$p" = "$$" ] && continue
    case "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" in
      *scannersim*|*bench_*|"") ;;
      *) echo "$p" ;;
    esac
  done
}
# The simulated scanners of this machine root (SERIAL narrows to one).
sim_pids() {
  local d
  for d in /proc/[0-9]*; do
    case "$(tr '\0' ' ' 2>/dev/null <"$d/cmdline")" in
      *scannersim*"${1:-}"*|*scannersim*daemon*) tr '\0' '\n' 2>/dev/null <"$d/environ" |
        grep -qx "PLATFORM_ROOT=$root" && echo "${d#/proc/}" ;;
    esac
  done
}
name_of() { cat "/proc/$1/comm" 2>/dev/null; }
