# The README played from top to bottom on a fresh root: "Running a simulated
# machine" as written (PLATFORM_ROOT exported, no --root), then each
# user-facing program the way the README shows it, then scripts/run.sh's
# job with PNG output.
m="$bin/machine"
serials+=(SIM0001)
run init 0 60 "$m" init
says "machine root ready"
run attach 0 60 "$m" attach-scanner --serial SIM0001 --sheets chart:letter
run install 0 300 "$m" install --build "$(dirname "$bin")"
says " 0 failed"
run restart 0 120 sh -c '"$1" stop && "$1" start' sh "$m"
says "machine started"
run button 0 30 "$bin/scannersim" button --serial SIM0001 0 --long
run status 0 60 "$m" status
says "PX4820HS_0000_0 +auto-start +running"
says "SIM0001"
# The HAL service takes the scanner's device object as it settles.
held() { "$m" status 2>&1 | grep -q "device object held by"; }
wait_until 30 held || fail "status: the multi-scanner service never held the device object: $("$m" status 2>&1)"
does_not_say "none installed"

ub="$(user_bin install)"
export QT_QPA_PLATFORM=offscreen

# OneButton waits for the buttons and scans the pressed button's profile
# into the folder it makes.
start_bg onebutton "$ub/OneButton" --out "$root/pages" --presses 1 --timeout $((60000 * scale))
wait_until 60 in_file "$root/onebutton.out" "waiting for buttons" ||
  fail "OneButton never waited for the buttons: $(cat "$root/onebutton.out" "$root/onebutton.err")"
run load1 0 30 "$bin/scannersim" load --serial SIM0001 --tray chart
run press 0 30 "$bin/scannersim" button --serial SIM0001 1
wait_until 120 in_file "$root/onebutton.out" "^done: [1-9]" ||
  fail "OneButton scanned nothing after the press: $(cat "$root/onebutton.out" "$root/onebutton.err")"
[ "$(find "$root/pages" -type f | wc -l)" -ge 1 ] || fail "no image in $root/pages"
stop_bg
run list 0 60 "$ub/OneButton" --list
on_stdout "scanner: Quorval Paxline 4820"
run load2 0 30 "$bin/scannersim" load --serial SIM0001 --tray chart
run scan_now 0 120 "$ub/OneButton" --scan "Quorval Paxline 4820" --out "$root/pages2"
on_stdout "^done: [1-9]"

# The settings panel and the property sheet, without a display.
run qthost 0 120 "$ub/ZafQtHost" --print
[ -s "$root/qthost.out" ] || fail "ZafQtHost --print printed nothing"
run propsheet 1 120 "$ub/PropSheetHost" --print
on_stdout "page 0: Device settings: shown"

# The listener prints each button event as the HAL service sets it.
start_bg listener "$bin/listener" --device "Quorval Paxline 4820"
wait_until 30 in_file "$root/listener.out" "^listening" ||
  fail "listener did not start: $(cat "$root/listener.out" "$root/listener.err")"
run press2 0 30 "$bin/scannersim" button --serial SIM0001 0
wait_until 60 in_file "$root/listener.out" "^set " ||
  fail "listener heard no button: $(cat "$root/listener.out" "$root/listener.err")"
stop_bg

# scripts/run.sh's job with SCAN_ARGS="--mode gray --dpi 200": simplex gray
# PNG files, each told with the size of its file.
run load3 0 30 "$bin/scannersim" load --serial SIM0001 --tray chart chart
run job 0 120 "$bin/scanstack" --root "$root" --scanner SIM0001 --out "$root/scans" --mode gray --dpi 200
expect_files "$root/scans" '*.png' 2
on_stdout "2 side\(s\) of 2 sheet\(s\) written to"
while read -r path size unit; do
  actual="$(stat -c %s "$path" 2>/dev/null || echo 0)"
  told="$(awk -v s="$size" -v u="$unit" 'BEGIN { printf "%d", (u == "KB" ? s * 1024 : s) }')"
  # The size is told to a tenth of a KB.
  [ $((actual - told)) -le 103 ] && [ $((told - actual)) -le 103 ] ||
    fail "job: $path told as $size $unit, the file holds $actual bytes"
done < <(sed -n 's/.* -> \([^ ]*\) (\([0-9.]*\) \(KB\|bytes\)).*/\1 \2 \3/p' "$root/job.out")
[ "$(grep -c -- ' -> ' "$root/job.out")" -eq 2 ] || fail "job: not a line per side: $(cat "$root/job.out")"
