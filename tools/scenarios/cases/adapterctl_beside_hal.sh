# adapterctl opens and closes the scanner beside the running HAL service of a
# started machine; its close leaves the engine's device object the service
# uses, so the service scans on. While the service holds the scanner for a
# scan, the tool's open waits its 5 s and its lock its own time-out, then
# both answer "in use" (0x8008).
new_machine SCNAC01 chart
export PLATFORM_ROOT="$root"
device_object_held() { machine status 2>&1 | grep -q 'device object held by'; }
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
