# adapterctl opens and closes the scanner beside the running HAL service of a
# started machine; its close leaves the engine's device object the service
# uses, so the service scans on. While the service holds the scanner for a
# scan, the tool's open waits its 5 s and its lock its own time-out, then
# both answer "in use" (0x8008).
new_machine SCNAC01 chart
export PLATFORM_ROOT="$root"
device_object_held() { grep -q 'device object held by' <<<"$(machine status 2>&1)"; }
wait_until 30 device_object_held || fail "the HAL service holds no device object: $(machine status 2>&1)"

run settings 0 60 "$bin/adapterctl" current-settings
on_stdout '<'
device_object_held || fail "the tool's close ended the device object the HAL service uses: $(machine status 2>&1)"
run scan 0 120 "$bin/scanstack" --root "$root" --scanner SCNAC01 --out "$root/scan" --mode gray --dpi 100
expect_files "$root/scan" 'sheet-*' 1

# The service scans sheets at the scanner's own pace; the tool asks meanwhile.
run realtime 0 30 "$bin/scannersim" realtime --serial SCNAC01 on
run load 0 30 "$bin/scannersim" load --serial SCNAC01 --tray chart chart chart chart
"$bin/scanstack" --root "$root" --scanner SCNAC01 --out "$root/busy" --duplex --mode color --dpi 300 \
  >"$root/busy.out" 2>&1 &
scanning=$!
scan_under_way() { local tray; tray="$(sim_field SCNAC01 tray)"; [ -n "$tray" ] && [ "$tray" -lt 4 ]; }
wait_until 60 scan_under_way || fail "the scan did not start: $(cat "$root/busy.out")"
start=$SECONDS
run locked-out 1 20 "$bin/adapterctl" --lock-wait 1000 lock
says '0x8008'
[ $((SECONDS - start)) -le $((8 * scale)) ] || fail "the tool's open and lock took $((SECONDS - start)) s to answer"
wait "$scanning" || fail "the scan beside the tool failed: $(cat "$root/busy.out")"
expect_files "$root/busy" 'sheet-*' 8

# A tool that opened while the service was idle and locks while it scans:
# the lock answers "in use" after the tool's own wait. The tool opens, then
# reads a settings file from a pipe, which holds it until the scan is under
# way; an empty file is refused and --keep-going goes on to the lock.
fifo="$root/settings.fifo"
mkfifo "$fifo"
"$bin/adapterctl" --keep-going --lock-wait 1500 open set-settings "$fifo" lock >"$root/late.out" 2>&1 &
tool=$!
# The pipe opens for writing once the tool, open by then, opens it to read.
exec 3>"$fifo"
# (No program started meanwhile keeps the pipe open: the tool reads to its end.)
run load-again 0 30 "$bin/scannersim" load --serial SCNAC01 --tray chart chart chart chart 3>&-
"$bin/scanstack" --root "$root" --scanner SCNAC01 --out "$root/busy2" --duplex --mode color --dpi 300 \
  >"$root/busy2.out" 2>&1 3>&- &
scanning=$!
wait_until 60 scan_under_way 3>&- || fail "the second scan did not start: $(cat "$root/busy2.out")"
begin=$(date +%s%N)
exec 3>&-
wait "$tool" && fail "the tool's lock beside the service's scan succeeded: $(cat "$root/late.out")"
took_ms=$((($(date +%s%N) - begin) / 1000000))
grep -q 'lock: .*0x8008' "$root/late.out" || fail "the tool's lock did not answer 0x8008: $(cat "$root/late.out")"
# The scan beside it lasts tens of seconds at the scanner's pace: a lock that
# answers within ten seconds of its own wait has not waited for the scan's
# end, whatever else the machine is running (idle, it answers within a
# second of its wait).
[ "$took_ms" -ge 1400 ] && [ "$took_ms" -le $(((1500 + 10000) * scale)) ] ||
  fail "the tool's lock answered after $took_ms ms, wanted its 1500 ms wait"
wait "$scanning" || fail "the second scan beside the tool failed: $(cat "$root/busy2.out")"
