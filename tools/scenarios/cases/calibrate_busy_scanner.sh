# The device page's Calibrate button while another client scans: the
# calibrator it starts says the scanner is busy within its own waits (the
# 5 s an open waits for a scanner another client holds and its 5 s lock),
# plus a second, and a second more for starting the program on a busy
# machine; the scan goes on to write every side.
new_machine SCN0001 chart chart chart chart
another_client_scans SCN0001

# The button starts the installed calibrator with the scanner's symbolic
# name; it ends with -2 when it cannot take the scanner.
calibrator="$root/drive_c/Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator"
symbolic="$(scannersim status --serial SCN0001 | head -1 | cut -d' ' -f2)"
QT_QPA_PLATFORM=offscreen run calibrate 254 12 "$calibrator" "$symbolic"
# Its words reach the log through the diagnostics server, a moment later.
said_busy() { grep -aq "The scanner is busy with another program" "$root/drive_c/Log/Diagnostics.log"; }
wait_until 10 said_busy ||
  fail "the calibrator did not say the scanner is busy: $(grep -a KirnScannerCalibrator "$root/drive_c/Log/Diagnostics.log" | tail -5)"

other_client_done 8
