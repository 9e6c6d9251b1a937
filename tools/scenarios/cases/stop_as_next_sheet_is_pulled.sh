# A stop (Ctrl-C) that comes as the scanner pulls the next sheet: the
# scanner has read the first sheet out and pulled the second while the stack
# still hands on the first. Both sheets left the tray, and the words name
# both, with where to find them; once the path is cleared the rest of the
# tray scans whole. Then two jobs writing into one folder from two scanners,
# where one finds the name of its sheet taken by the other: it stops, and
# every sheet its scanner took is named too.
serials+=(NEXT0001 NEXT0002)
for step in "init" "attach-scanner --serial NEXT0001" "attach-scanner --serial NEXT0002" \
  "install --build $bin" "start"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
scan_into() {  # scan_into SERIAL DIR: a duplex gray JPEG job of SERIAL into DIR
  echo "$bin/scanstack" --root "$root" --scanner "$1" --out "$2" --duplex --jpeg --mode gray --dpi 100
}
held() { [ "$(sim_field "$1" held)" = yes ]; }
clear_path() {
  local step
  for step in "cover open" "clear" "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial "$1" >/dev/null
  done
}

# The first sheet's data stops in the middle of its page, where the stop is
# given; once scanstack has said it stops, it is held still (SIGSTOP), so
# that the scanner reads the rest of the first sheet out and pulls the
# second (a photo), whose data stops at its start; then scanstack goes on.
out="$root/stopped"
scannersim load --serial NEXT0001 --tray chart photo chart chart chart >/dev/null
pages0="$(sim_field NEXT0001 pages)"
scannersim fault --serial NEXT0001 hold-mid-page 500 >/dev/null
# shellcheck disable=SC2046
start stopped $(scan_into NEXT0001 "$out")
pid="${started_as[stopped]}"
wait_until 60 held NEXT0001 || fail "the first sheet was never read: $(scannersim status --serial NEXT0001 | head -1)"
kill -INT "$pid"
stopping() { grep -q "stopping the scan" "$root/stopped.err" 2>/dev/null; }
wait_until 30 stopping || fail "scanstack never took the stop: $(cat "$root/stopped.err")"
kill -STOP "$pid"
scannersim fault --serial NEXT0001 hold-next-page >/dev/null
second_pulled() { [ "$(sim_field NEXT0001 pages)" -ge $((pages0 + 2)) ] && held NEXT0001; }
wait_until 60 second_pulled || fail "the scanner never pulled the second sheet: $(scannersim status --serial NEXT0001 | head -1)"
kill -CONT "$pid"
scannersim fault --serial NEXT0001 hold-mid-page 0 >/dev/null
ended stopped 130 60
tray="$(sim_field NEXT0001 tray)"
[ "$tray" -le 3 ] || fail "stopped: the second sheet never left the tray: $(paper_of NEXT0001)"
says "the scan was cancelled"
sheets_told stopped "$out" $((5 - tray)) 2
# The words say where to look.
says "output tray.*paper path"

# The sheets named are taken out; the rest of the tray scans whole.
clear_path NEXT0001
# shellcheck disable=SC2046
run after-stop 0 120 $(scan_into NEXT0001 "$root/after-stop")
expect_files "$root/after-stop" 'sheet-*.jpg' $((2 * tray))

# Two jobs into one folder. The second scanner's job numbers its sheets
# first (the folder is empty: from sheet 1) and is held in the middle of its
# first sheet while the first scanner's job writes sheet 1 and 2 there. Its
# first sheet's name is then taken: it stops, and names that sheet and the
# one its scanner pulled behind it.
shared="$root/shared"
mkdir -p "$shared"
scannersim load --serial NEXT0002 --tray chart chart chart >/dev/null
scannersim fault --serial NEXT0002 hold-mid-page 500 >/dev/null
# shellcheck disable=SC2046
start second $(scan_into NEXT0002 "$shared")
wait_until 60 held NEXT0002 || fail "the second scanner's first sheet was never read: $(paper_of NEXT0002)"
scannersim load --serial NEXT0001 --tray chart chart >/dev/null
# shellcheck disable=SC2046
run first 0 120 $(scan_into NEXT0001 "$shared")
expect_files "$shared" 'sheet-00[12]-*.jpg' 4
scannersim fault --serial NEXT0002 hold-mid-page 0 >/dev/null
ended second 1 60
says "a file of that name came into the folder during the scan; it is kept"
tray="$(sim_field NEXT0002 tray)"
# The first job's files are not the second's: none of the second's sheets
# was written, so each it took must be named.
rm -f "$shared"/sheet-00[12]-*.jpg
sheets_told second "$shared" $((3 - tray)) 2
clear_path NEXT0002
finish
