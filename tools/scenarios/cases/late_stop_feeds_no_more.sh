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
# within the cancel's wait. Where the programs run several times slower (the
# sanitizer builds), the cancel cannot be timed that closely from outside:
# the stop comes in the first half of the page, where the adapter's cancel
# stops the page itself, and what is checked is that nothing more is fed.
page_lines=2200
stop_at=$((page_lines - 650))
stop_by=$((page_lines - 450))
if [ "$scale" -gt 1 ]; then
  stop_at=300
  stop_by=1100
fi
# late_in_first_page: waits until one look at the scanner finds it late in
# the first page (the scanner counts the pages it began since it started),
# and tells whether that was still in time for the stop.
first_page=1
late_in_first_page() {
  local look pages lines begin=$SECONDS
  while [ $((SECONDS - begin)) -lt $((60 * scale)) ]; do
    look="$(scannersim status --serial LATE01 | head -1)"
    pages="$(sed -n 's/.* pages=\([0-9]*\).*/\1/p' <<<"$look")"
    lines="$(sed -n 's/.* page_lines=\([0-9]*\).*/\1/p' <<<"$look")"
    [ "${pages:-0}" -le "$first_page" ] || return 1
    if [ "${pages:-0}" = "$first_page" ] && [ "${lines:-0}" -ge "$stop_at" ]; then
      [ "$lines" -le "$stop_by" ] && return 0
      return 1
    fi
  done
  fail "the scanner never read the first sheet: $look"
  return 1
}

# late_stop NAME WANT SIGNAL JOB...: runs JOB on three sheets, stops it late
# in the first with SIGNAL and checks where the paper is once JOB has ended.
# A stop that a busy machine let come too late to tell is tried again.
late_stop() {
  local name="$1" want="$2" signal="$3" step output try status timed=no; shift 3
  for try in 1 2 3 4 5; do
    for step in "fault empty-tray" "cover open" "clear" "cover close"; do
      # shellcheck disable=SC2086
      scannersim $step --serial LATE01 >/dev/null
    done
    scannersim load --serial LATE01 --tray chart chart chart >/dev/null
    output="$(sim_field LATE01 output)"
    first_page=$(($(sim_field LATE01 pages) + 1))
    rm -rf "$out"
    start "$name" "$@"
    if late_in_first_page; then
      kill -"$signal" "${started_as[$name]}"
      timed=yes
      break
    fi
    echo "$name: the scanner was found too late in the first sheet (a busy machine); again" >&2
    wait "${started_as[$name]}"
  done
  last="$name"
  [ "$timed" = yes ] || { fail "$name: the stop never came in time"; return; }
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
# most of a second of paper: it is stopped earlier (1.6 to 1.2 s before the
# page's end), so that its cancel still comes before the end, within the
# last second or before it (then the adapter stops the page itself).
if [ "$scale" -eq 1 ]; then
  stop_at=$((page_lines - 1040))
  stop_by=$((page_lines - 780))
fi
stack=("$bin/scanstack" --root "$root" --scanner LATE01 --out "$out" --mode gray --dpi 100)
late_stop scanstack-int 130 INT "${stack[@]}"
says "the scan was cancelled"
