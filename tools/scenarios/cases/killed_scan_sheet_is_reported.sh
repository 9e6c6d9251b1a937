# A sheet left in the paper path when the scanner's service is killed in
# the middle of its page is reported by the next job, which feeds nothing
# and says where the paper is, rather than carrying it out unscanned; once
# the user has taken it out, the sheet left in the tray scans whole. A
# front-end killed outright loses only the sheet under way, which the
# service carries out: the next job scans the rest.
new_machine KILL0046
held() { [ "$(sim_field KILL0046 held)" = yes ]; }
job=("$bin/scanstack" --root "$root" --scanner KILL0046 --mode gray --dpi 100)

scannersim realtime --serial KILL0046 on >/dev/null
scannersim load --serial KILL0046 --tray chart chart >/dev/null
# The first sheet's image data stops a third of the way in, until the kill.
scannersim fault --serial KILL0046 hold-mid-page 800 >/dev/null
start killed "${job[@]}" --out "$root/killed"
wait_until 60 held || fail "the scan never reached the middle of its page: $(paper_of KILL0046)"
pid="$(service_pid PX4820HS_0000_0.BIN)" || fail "no HAL service runs"
[ -z "${pid:-}" ] || kill -KILL "$pid"
scannersim fault --serial KILL0046 hold-mid-page 0 >/dev/null
ended killed 1 60
expect_paper KILL0046 1 1 0

# The next job says the sheet is in the path and moves nothing.
run next 1 60 "${job[@]}" --out "$root/next"
says "paper path|jam"
expect_files "$root/next" 'sheet-*' 0
expect_paper KILL0046 1 1 0

# Taken out through the cover, the sheet left in the tray scans whole.
for step in "cover open" "clear" "cover close"; do
  # shellcheck disable=SC2086
  scannersim $step --serial KILL0046 >/dev/null
done
run after-clearing 0 60 "${job[@]}" --out "$root/after-clearing"
expect_files "$root/after-clearing" 'sheet-001-front.png' 1
expect_paper KILL0046 0 0 1

# The front-end killed outright in the middle of a page (no words possible):
# the service carries that sheet out, as a stop does, and feeds no sheet
# past the path sensor; the next job scans every sheet left, the one the
# service may have staged at the sensor included.
scannersim realtime --serial KILL0046 on >/dev/null
scannersim load --serial KILL0046 --tray chart chart chart >/dev/null
scannersim fault --serial KILL0046 hold-mid-page 800 >/dev/null
start front-end-killed "${job[@]}" --out "$root/front-end-killed"
wait_until 60 held || fail "the scan never reached the middle of its page: $(paper_of KILL0046)"
kill -KILL "${started_as[front-end-killed]}"
scannersim fault --serial KILL0046 hold-mid-page 0 >/dev/null
ended front-end-killed 137 60
idle() { [ "$(sim_field KILL0046 scanning)" = no ] && [ "$(sim_field KILL0046 output)" -ge 2 ]; }
wait_until 60 idle || fail "the service never ended the killed job's page: $(paper_of KILL0046)"
scannersim realtime --serial KILL0046 off >/dev/null
paper="$(paper_of KILL0046)"
case "$paper" in
  "tray=2 path=0 output=2" | "tray=1 path=1 output=2") ;;
  *) fail "front-end-killed: the scanner holds $paper, wanted the killed job's sheet out and the other two in the tray or staged" ;;
esac
run after-front-end-killed 0 60 "${job[@]}" --out "$root/after-front-end-killed"
expect_files "$root/after-front-end-killed" 'sheet-00[12]-front.png' 2
expect_paper KILL0046 0 0 4
