# The device page's Calibrate button while another client scans: the
# calibrator it starts says the scanner is busy within its own waits (the
# 5 s an open waits for a scanner another client holds and its 5 s lock),
# plus what reaching the service costs; the scan goes on to write every side. The other client
# scans eight sheets, so that it still holds the scanner when those waits
# end even where the calibrator is slow to start.
new_machine SCN0001 chart chart chart chart chart chart chart chart
another_client_scans SCN0001

# The button starts the installed calibrator with the scanner's symbolic
# name; it ends with -2 when it cannot take the scanner. The limit here only
# guards against a hang: starting a Qt program on a loaded machine takes
# seconds of its own. The waits are timed from the calibrator's own log.
calibrator="$root/drive_c/Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator"
symbolic="$(scannersim status --serial SCN0001 | head -1 | cut -d' ' -f2)"
QT_QPA_PLATFORM=offscreen run calibrate 254 25 "$calibrator" "$symbolic"
# Its words reach the log through the diagnostics server, a moment later.
log="$root/drive_c/Log/Diagnostics.log"
said_busy() { grep -aq "The scanner is busy with another program" "$log"; }
wait_until 10 said_busy ||
  fail "the calibrator did not say the scanner is busy: $(grep -a KirnScannerCalibrator "$log" | tail -5)"

# From the moment it asks for the scanner (the line naming the classes it
# creates) to its refusal of the lock: the two waits, and two seconds for
# what lies between them (reaching the HAL service, which loads the adapter
# for the new client, the open's own 0.8 s beyond its wait, and each call
# queued behind the other client's reads: about 0.8 s on a quiet machine,
# 1.1 s beside a build, 2.9 s beside the whole test suite): 13 s.
ms_of() {  # ms_of REGEX: the time of day, in ms, of the calibrator's first log line matching REGEX
  grep -a "KirnScannerCalibrator" "$log" | grep -a -m1 -E "$1" |
    awk '{ split($2, t, ":"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'
}
asked="$(ms_of 'strINPROC_CLSID')" refused="$(ms_of 'LockScanner failed')"
if [ -z "$asked" ] || [ -z "$refused" ]; then
  fail "the calibrator's log does not show when it asked and when it was refused: $(grep -a KirnScannerCalibrator "$log" | tail -5)"
elif [ $((refused - asked)) -gt $((13000 * scale)) ]; then
  fail "the calibrator took $((refused - asked)) ms from asking for the scanner to saying it is busy, beyond its waits of 10 s plus three seconds"
fi

other_client_done 16
