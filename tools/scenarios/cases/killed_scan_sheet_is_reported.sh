# A sheet left in the paper path when the scanner's service is killed in
# the middle of its page is reported by the next job, which feeds nothing
# and says where the paper is, rather than carrying it out unscanned; once
# the user has taken it out, the sheet left in the tray scans whole.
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
