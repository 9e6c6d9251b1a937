# Sourced by the end-to-end benchmarks: the CPU seconds (user + system) the
# given processes have used so far, from /proc/PID/stat (fields 14 and 15, in
# clock ticks). A process that has ended counts nothing.
ticks=$(getconf CLK_TCK)
cpu_of() {
  local p total=0 line
  for p in "$@"; do
    line="$(cat "/proc/$p/stat" 2>/dev/null)" || continue
    line="${line##*) }"
    # shellcheck disable=SC2086
    set -- $line
    total=$((total + ${12} + ${13}))
  done
  awk -v t="$total" -v hz="$ticks" 'BEGIN { printf "%.3f", t / hz }'
}
