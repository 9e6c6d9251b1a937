#!/usr/bin/env bash
# One long job through the whole stack: 200 sheets in the tray, scanned in
# one run of scanstack. Once the first sheets are through, the services'
# memory must stay where it is: a service that keeps a little of every page
# would be out of memory after a day of scanning. Each service's resident
# size is read when the first 20 sheets have been written and again when the
# job has ended; it may grow by the allocator's slack, not by the pages.
# Every sheet must arrive.
#
#   long_job_memory_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=LONGJOB1
sheets=200
. "$(dirname "$0")/stack_test_lib.sh"
set_up_machine

# The services as the service control manager knows them: "NAME PID" lines.
service_pids() {
  machine status | awk '$3 == "running" && $4 == "pid" { print $1, $5 }'
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# The sanitizer builds keep freed memory in quarantine and shadow, so there
# the bound says nothing; their leak checkers judge the services at exit.
bound_kb=4096
# grep reads all of ldd's output: with pipefail, a grep that stopped at the
# first match would fail the pipeline on ldd's broken pipe.
if ldd "$bin/scanstack" | grep 'lib[at]san' >/dev/null; then bound_kb=''; fi

mapfile -t services < <(service_pids)
[ "${#services[@]}" -ge 2 ] || fail "services not running: $(machine status)"

tray=()
for ((i = 0; i < sheets; i++)); do tray+=(chart); done
sim load --tray "${tray[@]}"
out="$root/long"
"$bin/scanstack" --root "$root" --scanner "$serial" --out "$out" --mode gray --dpi 150 >"$root/long.log" 2>&1 &
job=$!

# The first sheets are through once their sides are in the output folder.
first=()
while kill -0 "$job" 2>/dev/null; do
  written=$(ls "$out" 2>/dev/null | grep -c '\.png$')
  if [ "$written" -ge 20 ]; then
    for entry in "${services[@]}"; do first+=("$entry $(rss_kb "${entry#* }")"); done
    break
  fi
  sleep 0.2
done
wait "$job" || fail "the job failed: $(tail -5 "$root/long.log")"
[ "${#first[@]}" -gt 0 ] || fail "the job ended before 20 sheets were written"
written=$(ls "$out" 2>/dev/null | grep -c '\.png$')
[ "$written" -eq "$sheets" ] || fail "$written of $sheets sheets written"

for entry in "${first[@]}"; do
  read -r name pid before <<<"$entry"
  after=$(rss_kb "$pid")
  if [ -z "$after" ]; then
    fail "$name (pid $pid) is gone after the job"
    continue
  fi
  echo "$name: ${before} kB after 20 sheets, ${after} kB after $sheets"
  if [ -n "$bound_kb" ] && [ "$((after - before))" -gt "$bound_kb" ]; then
    fail "$name grew by $((after - before)) kB over $((sheets - 20)) sheets"
  fi
done
# Still serving: the next scan works.
sim load --tray chart
expect_scan after 1 --mode gray --dpi 150
finish long_job_memory
