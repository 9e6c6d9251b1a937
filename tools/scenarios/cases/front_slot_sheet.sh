# A sheet left waiting in the front slot when a scan starts: the scanner does
# not open, and every program the user runs says to take the sheet out. Once
# it is out, the scan works.
new_machine SCN0002 chart
scannersim load --serial SCN0002 --front chart >/dev/null || fail "cannot load the front slot"
run blocked 1 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/scans" --dpi 200
says "take the sheet out" blocked
says "front slot" blocked
machine stop >/dev/null 2>&1 || fail "machine stop failed"
run adapter 1 60 "$bin/adapterctl" status
says "LLD_ERR_PAPER_JAM" adapter
says "take out the sheet waiting in the front slot" adapter
for step in "cover --serial SCN0002 open" "clear --serial SCN0002" "cover --serial SCN0002 close"; do
  # shellcheck disable=SC2086
  scannersim $step >/dev/null || fail "scannersim $step failed"
done
machine start >/dev/null 2>&1 || fail "machine start failed"
run scan 0 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/scans" --dpi 200
expect_files "$root/scans" '*.png' 1
