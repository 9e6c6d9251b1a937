# A stop (Ctrl-C, SIGTERM) in the last second of a sheet feeds no further
# sheet. The stop reaches the scanner through the adapter's cancel, which
# waits a second before it stops the page, so the page ends within that
# wait. With three sheets in the tray and the scanner pacing its data as a
# real one does, scanstack and adapterctl are stopped once the scanner has
# read the first sheet to about a second before its end: that sheet goes on
# to the output tray unwritten, the paper path is empty and the other two are
# still in the tray (the scanner once fed the second sheet through unscanned).
new_machine LATE01
scannersim realtime --serial LATE01 on >/dev/null
out="$root/scans"
# Sensor lines of a letter chart's page at 100 dpi, read about 650 a second:
# the stop comes a second or a little less before the page ends, which
# leaves the read under way and the cancel time to reach the scanner before
# the page ends (as they must to hold the feeder), and the page still ends
# within the cancel's wait. The scanner holds the first page's data at that
# line until the stop is given, and the page goes on at the sensor's pace
# from there, so the stop comes at that line however slowly the programs
# run. Where they run several times slower (the sanitizer builds), the
# cancel cannot reach the scanner within the last second: the stop comes in
# the first half of the page, where the adapter's cancel stops the page
# itself, and what is checked is that nothing more is fed.
page_lines=2200
stop_at=$((page_lines - 650))
[ "$scale" -gt 1 ] && stop_at=300
held() { [ "$(sim_field LATE01 held)" = yes ]; }

# late_stop NAME WANT SIGNAL JOB...: runs JOB on three sheets, stops it at
# line stop_at of the first with SIGNAL and checks where the paper is once
# JOB has ended.
late_stop() {
  local name="$1" want="$2" signal="$3" step output first_page look status; shift 3
  for step in "fault empty-tray" "cover open" "clear" "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial LATE01 >/dev/null
  done
  scannersim load --serial LATE01 --tray chart chart chart >/dev/null
  output="$(sim_field LATE01 output)"
  first_page=$(($(sim_field LATE01 pages) + 1))
  rm -rf "$out"
  scannersim fault --serial LATE01 hold-mid-page "$stop_at" >/dev/null
  start "$name" "$@"
  last="$name"
  if ! wait_until 60 held LATE01; then
    scannersim fault --serial LATE01 hold-mid-page 0 >/dev/null
    fail "$name: the scanner never read the first sheet to line $stop_at: $(scannersim status --serial LATE01 | head -1)"
    ended "$name" "$want" 60
    return
  fi
  look="$(scannersim status --serial LATE01 | head -1)"
  [ "$(sed -n 's/.* pages=\([0-9]*\).*/\1/p' <<<"$look")" = "$first_page" ] ||
    fail "$name: the scanner was held past the first sheet: $look"
  kill -"$signal" "${started_as[$name]}"
  scannersim fault --serial LATE01 hold-mid-page 0 >/dev/null
  ended "$name" "$want" 30
  status="$(scannersim status --serial LATE01 | head -1) (the output tray held $output)"
  [ "$(sim_field LATE01 tray)" = 2 ] && [ "$(sim_field LATE01 path)" = 0 ] &&
    [ "$(sim_field LATE01 output)" = $((output + 1)) ] ||
    fail "$name: wanted the first sheet in the output tray and two in the tray: $status"
  [ ! -e "$out/sheet-002-front.png" ] && [ ! -e "$out/page-002-front.png" ] || fail "$name: sheet 2 was written"
}

# adapterctl's stop reaches the adapter within its next quarter-inch read.
late_stop adapterctl-term 143 TERM "$bin/adapterctl" read-job "$out"
says "stopped by SIGTERM"
# scanstack's waits for the read under way, which at this resolution can be
# most of a second of paper: it is stopped earlier (1.6 s before the
# page's end), so that its cancel still comes before the end, within the
# last second or before it (then the adapter stops the page itself).
[ "$scale" -eq 1 ] && stop_at=$((page_lines - 1040))
stack=("$bin/scanstack" --root "$root" --scanner LATE01 --out "$out" --mode gray --dpi 100)
late_stop scanstack-int 130 INT "${stack[@]}"
says "the scan was cancelled"
