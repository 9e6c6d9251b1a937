# A system suspend and its resume with no call to the scanner between them:
# once while a scan waits mid-page for the scanner's data (the scan holds
# the scanner, so no other program calls it either), and once while the
# scanner is idle, the resume sent as soon as the suspend has gone out. The
# interrupted scan ends with an answer; the next scans work without a
# restart of the services, and the scanner is not left scanning or with
# paper in it.
new_machine SCN0001
held() { [ "$(sim_field SCN0001 held)" = yes ]; }
scan_into() { scan=("$bin/scanstack" --root "$root" --scanner SCN0001 --out "$1"); out="$1"; }
nothing_left() {
  [ "$(sim_field SCN0001 scanning)" = no ] || fail "$1: the scanner is left scanning"
  [ "$(sim_field SCN0001 tray)/$(sim_field SCN0001 path)" = 0/0 ] ||
    fail "$1: paper left: $(scannersim status --serial SCN0001)"
}
# scan_works NAME SHEETS: a scan of SHEETS charts writes a side of each.
scan_works() {
  scan_into "$root/scans-$1"
  scannersim load --serial SCN0001 --tray $(printf 'chart %.0s' $(seq "$2")) >/dev/null
  run "$1" 0 120 "${scan[@]}"
  does_not_say "no paper"
  expect_files "$out" 'sheet-*' "$2"
  nothing_left "$1"
}

scan_into "$root/scans-mid-page"
scannersim load --serial SCN0001 --tray chart chart >/dev/null
scannersim fault --serial SCN0001 hold-mid-page 1500 >/dev/null
start mid-page "${scan[@]}"
wait_until 120 held || fail "mid-page: the scan never reached the point"
machine power suspend >/dev/null
machine power resume-automatic >/dev/null
scannersim fault --serial SCN0001 hold-mid-page 0 >/dev/null
ended mid-page 1 120
says "a suspend of the system interrupted the scan; the sheet being scanned may be left in the paper path"
# What the interrupted scan left goes out before the next sheets are scanned.
scannersim fault --serial SCN0001 empty-tray >/dev/null
scan_works mid-page-next 2
scan_works mid-page-again 1

machine power suspend >/dev/null
machine power resume-automatic >/dev/null
scan_works idle-next 1
scan_works idle-again 2
