# A scanner service that dies in the middle of a duplex job of ten sheets
# (the multi-scanner service, the service control manager, the HAL service):
# every sheet that left the tray is written whole or named by the job's own
# words with where to find it (the services once stopped with "8 side(s)
# written" and a sheet in the paper path that nothing named). The user then
# does what the words say (starts the services where they say so, clears
# the paper path) and the next job scans the rest.
new_machine DIES0001
job=("$bin/scanstack" --root "$root" --scanner DIES0001 --duplex --mode gray --dpi 100)
held() { [ "$(sim_field DIES0001 held)" = yes ]; }
note_gone() { [ ! -e "$root/drive_c/ProgramData/Lumeran/PX4820/PaperPath/DIES0001.txt" ]; }
victim_pid() {
  if [ "$1" = scmd ]; then
    pgrep -f -- "/scmd $root( |\$)" | head -1
  else
    service_pid "$1"
  fi
}

for victim in PX4820MultiScanner scmd PX4820HS_0000_0.BIN; do
  name="$victim-killed"
  scannersim fault --serial DIES0001 empty-tray >/dev/null
  # shellcheck disable=SC2046
  scannersim load --serial DIES0001 --tray $(printf 'chart %.0s' 1 2 3 4 5 6 7 8 9 10) >/dev/null
  pages0="$(sim_field DIES0001 pages)"
  start "$name" "${job[@]}" --out "$root/$name"
  # The kill comes at the start of a page in the middle of the job: once the
  # scanner has begun its fourth page, the next page's data stops at its
  # start until the kill is done.
  fourth_page() { [ "$(sim_field DIES0001 pages)" -ge $((pages0 + 4)) ]; }
  wait_until 60 fourth_page || fail "$name: the job never reached its fourth sheet: $(paper_of DIES0001)"
  scannersim fault --serial DIES0001 hold-next-page >/dev/null
  wait_until 60 held || fail "$name: the scanner never began the next page: $(paper_of DIES0001)"
  # Looked up only now: a service an earlier round killed comes back when a
  # job asks for it, not at once.
  pid="$(victim_pid "$victim")" || pid=""
  [ -n "$pid" ] && kill -KILL "$pid" || fail "$name: no $victim process runs during the job"
  scannersim fault --serial DIES0001 hold-mid-page 0 >/dev/null
  # A job whose pages no longer pass through the killed service may end
  # whole; one that needed it ends with words for every fed sheet.
  ended "$name" "0|1" 120
  tray="$(sim_field DIES0001 tray)"
  [ "$tray" -lt 10 ] || fail "$name: no sheet left the tray: $(paper_of DIES0001)"
  sheets_told "$name" "$root/$name" $((10 - tray)) 2
  if [ "$ended_with" = 0 ]; then
    on_stdout "^20 side\(s\) of 10 sheet\(s\) written"
    expect_paper DIES0001 0 0 "$(sim_field DIES0001 output)"
  fi
  # The services the words send the user to.
  # A job that outlived the manager whole had nothing to say of it; the
  # user's next job says the services are not running and to start them
  # with machine start, as the job that ended with the manager says at once.
  if [ "$victim" = scmd ]; then
    [ "$ended_with" = 0 ] || says "machine start"
    machine start >/dev/null 2>&1 || fail "$name: machine start after the manager died failed"
  fi
  # The next job finds the sheet the kill left in the paper path (the
  # scanner's note of it in the machine root, where no sensor sees it) and
  # moves nothing; the user clears the path as the words say (the cover kept
  # open until the scanner has seen it so), and the next job scans the rest.
  if [ "$(sim_field DIES0001 path)" -gt 0 ] || ! note_gone; then
    run "$name-next" 1 120 "${job[@]}" --out "$root/$name-next"
    says "paper path|jam"
    expect_files "$root/$name-next" 'sheet-*' 0
    scannersim cover --serial DIES0001 open >/dev/null
    wait_until 30 note_gone || fail "$name: the open cover is never seen"
    scannersim clear --serial DIES0001 >/dev/null
    scannersim cover --serial DIES0001 close >/dev/null
  fi
  if [ "$tray" -gt 0 ]; then
    run "$name-after" 0 120 "${job[@]}" --out "$root/$name-after"
    expect_files "$root/$name-after" 'sheet-*' $((2 * tray))
  fi
done
finish
