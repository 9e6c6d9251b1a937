# A scanner that needs calibration, on a machine without a display (no X,
# no Wayland, no Qt platform chosen): the HAL service's button thread asks
# the session launcher to start the calibrator as the services start.
# - The calibrator missing: the launcher logs the failed start with its
#   reason, and a scan says the scanner is not calibrated and what to do,
#   and feeds nothing (it once refused "a setting" and left a sheet in the
#   paper path, unnamed).
# - A display that cannot be reached: the calibrator ends at once; the
#   launcher logs how it ended and its last words.
# - No display: the launcher starts the calibrator to draw off screen; it
#   calibrates the scanner and closes, and the next scan is whole.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
serials+=(CALB0001)
for step in "init" "attach-scanner --serial CALB0001 --uncalibrated --sheets chart chart" "install --build $bin"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
calibrator="$root/drive_c/Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator"
launcher_log="$root/drive_c/Log/SessionLauncher.log"
[ -f "$calibrator" ] || { fail "no calibrator at $calibrator"; finish; }
job=("$bin/scanstack" --root "$root" --scanner CALB0001 --out "$root/scans" --mode gray --dpi 100)

# The calibrator is not where the button thread starts it from.
mv "$calibrator" "$calibrator.away"
machine start >"$root/setup.log" 2>&1 || { fail "machine start: $(cat "$root/setup.log")"; finish; }
wait_until 60 in_file "$launcher_log" 'Failed to start ".*KirnScannerCalibrator.*": error [0-9]+ \(.+\)' ||
  fail "the launcher does not log the failed start with its reason: $(cat "$launcher_log" 2>&1)"
[ "$(sim_field CALB0001 calibrated)" = no ] || fail "the scanner was calibrated without its calibrator"
run uncalibrated 1 60 "${job[@]}"
says "not calibrated"
says "ZafQtHost --scanner CALB0001 --calibrate"
does_not_say "refused a setting"
expect_paper CALB0001 2 0 0
expect_files "$root/scans" 'sheet-*' 0

# A display that cannot be reached: the calibrator Qt starts for it ends at
# once, and the launcher says how, with the calibrator's last words.
# The launcher the services started is gone first (it ends once idle), so
# that the next one is started with the services' new environment.
mv "$calibrator.away" "$calibrator"
machine stop >/dev/null 2>&1
launcher_gone() { ! service_pid SessionLauncher >/dev/null; }
wait_until 60 launcher_gone || fail "the session launcher never ended"
DISPLAY=:97 machine start >"$root/setup.log" 2>&1 || { fail "machine start: $(cat "$root/setup.log")"; finish; }
wait_until 120 in_file "$launcher_log" 'Program ".*KirnScannerCalibrator.*" \(process [0-9]+\) ended .* with exit code [1-9]' ||
  fail "the launcher does not log the calibrator's end: $(cat "$launcher_log" 2>&1)"
grep -Eq 'ended .* with exit code .*: .+' "$launcher_log" ||
  fail "the launcher does not log the calibrator's last words: $(cat "$launcher_log")"
[ "$(sim_field CALB0001 calibrated)" = no ] || fail "the scanner was calibrated without a display"

# No display: the calibrator draws off screen, calibrates the scanner and
# closes by itself.
machine stop >/dev/null 2>&1
wait_until 60 launcher_gone || fail "the session launcher never ended"
machine start >"$root/setup.log" 2>&1 || { fail "machine start: $(cat "$root/setup.log")"; finish; }
calibrated() { [ "$(sim_field CALB0001 calibrated)" = yes ]; }
wait_until 300 calibrated ||
  fail "the scanner was never calibrated: $(scannersim status --serial CALB0001 | head -1); $(tail -5 "$launcher_log")"
# The calibrator lets go of the scanner as it closes; until then a scan
# finds the scanner busy.
calibrator_gone() { ! pgrep -f -- "$root/drive_c/.*KirnScannerCalibrator" >/dev/null; }
wait_until 120 calibrator_gone || fail "the calibrator never closed"
run calibrated 0 120 "${job[@]}"
expect_files "$root/scans" 'sheet-*.png' 2
expect_paper CALB0001 0 0 2
finish
