# The device adapter's library damaged where it is installed (cut short, as
# a full disk or a broken copy leaves it): the HAL service does not crash
# but stops at its start, saying why in the event log, and a scan says
# within seconds that the scanner services are not running. Put back whole,
# the library serves again.
new_machine SCN0001 chart
adapter="$root/drive_c/Program Files/Common Files/Lumeran/PX4820Ad.so"
events="$root/drive_c/Windows/Logs/EventLog.txt"
[ -f "$adapter" ] || fail "no adapter library at $adapter"
cp "$adapter" "$root/PX4820Ad.whole"
run stop 0 60 "$bin/machine" --root "$root" stop
truncate -s 4096 "$adapter"
run start 0 60 "$bin/machine" --root "$root" start
# Well within the two minutes a start of a service that never registers may
# take: the service stopped at once, and the scan need not wait for it.
run scan 1 30 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans"
says "the scanner services are not running"
expect_files "$root/scans" '*.[jp][pn]g' 0
grep -q "PX4820HS.*Error.*The device adapter PX4820Ad.dll cannot be loaded (error 193" "$events" ||
  fail "the event log does not say why the HAL service stopped: $(tail -5 "$events")"
! grep -q "PX4820HS[^ ]* service terminated unexpectedly" "$events" ||
  fail "the HAL service crashed: $(grep "terminated unexpectedly" "$events")"
[ "$(sim_field SCN0001 tray)" = 1 ] || fail "a sheet moved: $(scannersim status --serial SCN0001)"
# Whole again, it serves.
cp "$root/PX4820Ad.whole" "$adapter"
run scan-again 0 120 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans-again"
expect_files "$root/scans-again" '*.[jp][pn]g' 1
