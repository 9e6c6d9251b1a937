# A sheet left waiting in the front slot when the scanner is opened: it does
# not open, and every program the user runs says to take the sheet out. Once
# it is out, the scan works.
serials+=(SCN0002)
for step in "init" "attach-scanner --serial SCN0002 --sheets chart" "install --build $bin"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { echo "FAILED ($case_name): machine $step: $(cat "$root/setup.log")" >&2; exit 1; }
done
scannersim load --serial SCN0002 --front chart >/dev/null || fail "cannot load the front slot"
run adapter 1 60 "$bin/adapterctl" status
says "LLD_ERR_PAPER_JAM" adapter
says "take out the sheet waiting in the front slot" adapter
machine start >/dev/null 2>&1 || fail "machine start failed"
run blocked 1 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/scans" --dpi 200
says "take the sheet out" blocked
says "front slot" blocked
for step in "cover --serial SCN0002 open" "clear --serial SCN0002" "cover --serial SCN0002 close"; do
  # shellcheck disable=SC2086
  scannersim $step >/dev/null || fail "scannersim $step failed"
done
# The services open the scanner again on their own once the sheet is out.
scan_once() { "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/scans" --dpi 200 >"$root/scan.out" 2>&1; }
wait_until 60 scan_once || fail "no scan once the sheet was out: $(cat "$root/scan.out")"
expect_files "$root/scans" '*.png' 1
