#!/usr/bin/env bash
# One long job through the whole stack: 200 sheets in the tray, scanned in
# one run of scanstack. Once the first sheets are through, the services'
# memory must stay where it is: a service that keeps a little of every page
# would be out of memory after a day of scanning. Each service's resident
# size is read when the first 20 sheets have been written and again when the
# job has ended; it may grow by the allocator's slack, not by the pages.
# The shared memory (the pools of image data) is held to that alone. The
# HAL server's private memory may also take in the rest of the engine's
# transfer ring: the ring's items are brought in only as deep as the device
# ever ran ahead of the reader, which on a loaded machine may be further
# late in the job than in its first sheets.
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
# "ANON SHMEM": the private and the shared resident memory, in kB.
rss_kb() { awk '/^RssAnon:/ { a = $2 } /^RssShmem:/ { s = $2 } END { if (a != "") print a, s }' "/proc/$1/status" 2>/dev/null; }
# The engine's transfer ring of a continuous batch at this mode and
# resolution: 100 items of one chunk, 50 lines of the 300 dpi sensor's gray
# simplex line (2,808 bytes).
ring_kb=$((100 * 50 * 2808 / 1024))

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
  read -r name pid anon0 shmem0 <<<"$entry"
  after=$(rss_kb "$pid")
  if [ -z "$after" ]; then
    fail "$name (pid $pid) is gone after the job"
    continue
  fi
  read -r anon1 shmem1 <<<"$after"
  echo "$name: private ${anon0} kB and shared ${shmem0} kB after 20 sheets, ${anon1} kB and ${shmem1} kB after $sheets"
  [ -n "$bound_kb" ] || continue
  anon_bound=$bound_kb
  case "$name" in PX4820HS*) anon_bound=$((bound_kb + ring_kb)) ;; esac
  if [ "$((shmem1 - shmem0))" -gt "$bound_kb" ]; then
    fail "$name's shared memory grew by $((shmem1 - shmem0)) kB over $((sheets - 20)) sheets"
  fi
  if [ "$((anon1 - anon0))" -gt "$anon_bound" ]; then
    fail "$name's private memory grew by $((anon1 - anon0)) kB over $((sheets - 20)) sheets"
  fi
done
# Still serving: the next scan works.
sim load --tray chart
expect_scan after 1 --mode gray --dpi 150
finish long_job_memory
