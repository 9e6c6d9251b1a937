# A sheet whose page stopped after its trailing edge had passed the path
# sensor lies where no sensor sees it. When the scanner's services die there
# (the multi-scanner service, or the HAL service), the next job still says a
# sheet is in the paper path and feeds nothing, rather than carrying it out
# unscanned; once the user has opened the cover and taken it out, the sheet
# left in the tray scans whole.
new_machine TAIL0046 chart
note="$root/drive_c/ProgramData/Lumeran/PX4820/PaperPath/TAIL0046.txt"
held() { [ "$(sim_field TAIL0046 held)" = yes ]; }
job=("$bin/scanstack" --root "$root" --scanner TAIL0046 --mode gray --dpi 100)
sim() { scannersim "$@" --serial TAIL0046 >/dev/null; }

# A whole page first: how many sensor lines a letter sheet gives at this
# setting, so that the hold below falls in the page's last 2.5%, after the
# trailing edge has left the path sensor.
run whole-page 0 60 "${job[@]}" --out "$root/whole-page"
lines="$(sim_field TAIL0046 scan_lines)"
lines="${lines%.*}"
[ "${lines:-0}" -gt 100 ] || fail "no line count for a whole page: $(scannersim status --serial TAIL0046)"
tail_line=$((lines - lines / 40))

# The services die with the page held there: both of them (the status block
# goes with the multi-scanner service, the next start makes a new one), or
# the HAL service alone (the multi-scanner service ends the dead job's page).
for victims in "PX4820MultiScanner PX4820HS_0000_0.BIN" "PX4820HS_0000_0.BIN"; do
  name="$(echo "$victims" | wc -w)-services"
  sim realtime on
  sim load --tray chart chart
  sim fault hold-mid-page "$tail_line"
  output0="$(sim_field TAIL0046 output)"
  start "$name-killed" "${job[@]}" --out "$root/$name-killed"
  wait_until 60 held || fail "$name: the scan never reached the end of its page: $(paper_of TAIL0046)"
  for victim in $victims; do
    pid="$(service_pid "$victim")" || fail "$name: no $victim process runs"
    [ -z "${pid:-}" ] || kill -KILL "$pid"
  done
  ended "$name-killed" 1 60
  sim fault hold-mid-page 0
  expect_paper TAIL0046 1 1 "$output0"

  # The next job, the services started again by it, says where the sheet
  # is and moves nothing.
  run "$name-next" 1 60 "${job[@]}" --out "$root/$name-next"
  says "paper path|jam"
  expect_files "$root/$name-next" 'sheet-*' 0
  expect_paper TAIL0046 1 1 "$output0"

  # The user opens the cover, takes the sheet out and closes it; the sheet
  # left in the tray scans whole. No sensor sees that sheet go: the scanner
  # forgets it once it has seen the cover open (its note in the machine root
  # is gone), which any hand at the cover gives it time for.
  [ -f "$note" ] || fail "$name: no note of the sheet in $note"
  sim cover open
  note_gone() { [ ! -e "$note" ]; }
  wait_until 30 note_gone || fail "$name: the open cover is never seen: $note is still there"
  sim clear
  sim cover close
  sim realtime off
  run "$name-after" 0 60 "${job[@]}" --out "$root/$name-after"
  expect_files "$root/$name-after" 'sheet-001-front.png' 1
  expect_paper TAIL0046 0 0 "$((output0 + 1))"
done
