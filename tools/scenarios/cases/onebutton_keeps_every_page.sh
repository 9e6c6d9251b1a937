# The one-button application keeps every page and names every sheet it fed
# and did not write, on a machine as `machine install` makes it:
# - a second scan, and a press while it waits, number their pages on after
#   the highest page in the output folder: no file there is replaced, the
#   user's own file neither;
# - an empty feeder is told as soon as the scanner finds it empty ("no
#   paper", no sheet named), not after the plug-in's wait for a sheet;
# - a folder that cannot take a page (a full file system) is refused before
#   any paper moves; a disk that fills up under the first page stops the
#   job, and every sheet that left the tray is written or named;
# - a sheet that jams after the first is told, not passed off as the end
#   of the paper: the first is written, the sheets after it named;
# - SIGTERM while it waits for buttons, and Ctrl-C (SIGINT) in the middle of
#   a page, stop it with 128 plus the signal's number: the batch stops within
#   that page, every sheet that left the tray is written or named, the rest
#   stay in the tray.
m="$bin/machine"
serial=OBK0001
serials+=("$serial")
run init 0 60 "$m" init
run attach 0 60 "$m" attach-scanner --serial "$serial"
run install 0 300 "$m" install --build "$(dirname "$bin")"
run start 0 120 "$m" start
ub="$(user_bin install)"
name="Quorval Paxline 4820"
out="$root/pages"
load() { scannersim load --serial "$serial" --tray "$@" >/dev/null; }
# Whatever a job left in the paper path is taken out by hand, and the tray
# emptied, so that the next case starts from an empty scanner.
empty_scanner() {
  local step
  for step in "fault empty-tray" "cover open" "clear" "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial "$serial" >/dev/null
  done
}
# accounted NAME LOADED: every sheet of LOADED that left the tray in the run
# NAME is written (a front page file of this run) or named on its stderr
# (as fed, or as one that may have been fed), and none is left in the paper
# path unnamed.
accounted() {
  local run="$1" loaded="$2" tray path written named maybe left after
  tray="$(sim_field "$serial" tray)"
  path="$(sim_field "$serial" path)"
  written="$(grep -c "^image: .*_front\." "$root/$run.out")"
  named="$(grep -Ec "^sheet [0-9]+ of this scan " "$root/$run.err")"
  maybe="$(grep -Ec "^sheet [0-9]+ of this scan may have been fed" "$root/$run.err")"
  # "and so may the sheets after it" names every sheet after that one.
  after="$(grep -Ec "^sheet [0-9]+ of this scan may have been fed .*, and so may the sheets after it" "$root/$run.err")"
  left=$((loaded - tray))
  { [ "$left" -le $((written + named)) ] || [ "$after" -gt 0 ]; } && [ "$left" -ge $((written + named - maybe)) ] ||
    fail "$run: $left sheet(s) left the tray, $written written, $named named ($maybe as maybe fed): $(cat "$root/$run.out" "$root/$run.err"); $(scannersim status --serial "$serial")"
  [ "$path" = 0 ] || [ "$named" -gt 0 ] ||
    fail "$run: a sheet is left in the paper path and no sheet is named: $(scannersim status --serial "$serial")"
  [ -z "$(find "$out" -name '*.part' 2>/dev/null)" ] || fail "$run: a half-written page is left in $out"
}

# untouched: all five sheets of the last load are still in the tray.
untouched() {
  [ "$(sim_field "$serial" tray)" = 5 ] && [ "$(sim_field "$serial" path)" = 0 ] ||
    fail "$last: a sheet moved: $(scannersim status --serial "$serial")"
}

# A second scan numbers on; nothing of the first, nor the user's, is replaced.
mkdir -p "$out"
echo "my page" >"$out/page002_back.pgm"
load chart
run first 0 120 "$ub/OneButton" --scan "$name" --out "$out"
on_stdout "^image: $out/page003_front.pbm$"
cp "$out/page003_front.pbm" "$root/first.pbm"
load chart
run second 0 120 "$ub/OneButton" --scan "$name" --out "$out"
on_stdout "^image: $out/page004_front.pbm$"
on_stdout "from before this scan"
cmp -s "$out/page003_front.pbm" "$root/first.pbm" || fail "second: the first scan's page was replaced"
[ "$(cat "$out/page002_back.pgm")" = "my page" ] || fail "second: the user's file was replaced"
# A press while it waits numbers on too.
start_bg waiting "$ub/OneButton" --out "$out" --presses 1 --timeout $((60000 * scale))
wait_until 60 in_file "$root/waiting.out" "waiting for buttons" ||
  fail "OneButton never waited for the buttons: $(cat "$root/waiting.out" "$root/waiting.err")"
load chart
scannersim button --serial "$serial" 0 >/dev/null
ended waiting 0 120
on_stdout "^image: $out/page005_front.pbm$"
expect_files "$out" 'page*' 4

# An empty feeder is told at once: no sheet is named.
run empty 4 120 "$ub/OneButton" --scan "$name" --out "$out"
says "no paper: the feeder is empty, no sheet was fed"
does_not_say "of this scan"
expect_files "$out" 'page*' 4

if ! unshare -m --propagation private true 2>/dev/null; then
  echo "$case_name: the full-disk cases did not run: no mount namespace for this user"
else
  # on_small_disk OUT KB FILL_KB CMD...: CMD with OUT on a file system of
  # KB kilobytes of its own, FILL_KB of them taken, in a mount namespace
  # that ends with CMD.
  cat >"$root/small_disk.sh" <<'SH'
out="$1" size="$2" fill="$3"; shift 3
mount -t tmpfs -o "size=${size}k,mode=755" tmpfs "$out" || exit 99
echo "my notes" >"$out/notes.txt"
head -c "${fill}K" /dev/zero >"$out/filler" 2>/dev/null
"$@"
code=$?
[ "$(cat "$out/notes.txt")" = "my notes" ] || { echo "notes.txt was changed"; code=98; }
exit "$code"
SH
  full="$root/full"
  mkdir -p "$full"
  # A full disk is refused before any paper moves.
  empty_scanner
  load chart chart chart chart chart
  run full_disk 1 120 unshare -m --propagation private bash "$root/small_disk.sh" "$full" 128 1024 \
    "$ub/OneButton" --scan "$name" --out "$full"
  says "cannot write into the output folder $full: No space left on device"
  untouched
  # A disk with room for the check but not for the first page: the job
  # stops, and the sheets that went through are named.
  run disk_fills 4 120 unshare -m --propagation private bash "$root/small_disk.sh" "$full" 512 300 \
    "$ub/OneButton" --scan "$name" --out "$full"
  says "scan failed at write: cannot write .*No space left on device"
  says "sheet 1 of this scan went through the scanner, but its image is not written"
  accounted disk_fills 5
fi

# A sheet that jams as the scanner goes on from the first: the first is
# written, the jam is told, and the sheets after the first are named.
empty_scanner
load chart
scannersim fault --serial "$serial" double-feed 2 >/dev/null
load chart
run jam_after_first 4 120 "$ub/OneButton" --scan "$name" --out "$out"
says "paper jam|several sheets"
says "1 image was written before it failed"
says "sheet 2 of this scan may have been fed"
accounted jam_after_first 3

# SIGTERM while it waits for buttons: it stops, nothing fed.
empty_scanner
load chart chart chart chart chart
start_bg wait_term "$ub/OneButton" --out "$out" --timeout $((60000 * scale))
wait_until 60 in_file "$root/wait_term.out" "waiting for buttons" ||
  fail "OneButton never waited for the buttons: $(cat "$root/wait_term.out" "$root/wait_term.err")"
kill -TERM "$bg_pid"
ended wait_term 143 30
says "stopped while waiting for buttons: no sheet was fed"
untouched

# Ctrl-C in the middle of the first page of five: the batch stops.
held() { [ "$(sim_field "$serial" held)" = yes ]; }
scannersim realtime --serial "$serial" on >/dev/null
scannersim fault --serial "$serial" hold-mid-page 200 >/dev/null
start_bg scan_int "$ub/OneButton" --scan "$name" --out "$out"
wait_until 60 held || fail "the first page was never 200 lines in: $(cat "$root/scan_int.out" "$root/scan_int.err")"
kill -INT "$bg_pid"
wait_until 30 in_file "$root/scan_int.err" "stopping" || fail "OneButton never said it stops"
scannersim fault --serial "$serial" hold-mid-page 0 >/dev/null
ended scan_int 130 120
# The stop reaches the scanner within the first page: that page is given up
# and named, and at most the sheet after it has left the tray.
says "scan stopped: 0 images written"
says "sheet 1 of this scan was being scanned when the scan stopped and is not written"
accounted scan_int 5
tray="$(sim_field "$serial" tray)"
[ "$tray" -ge 3 ] || fail "scan_int: only $tray sheet(s) left in the tray: the batch went on after the stop"
scannersim realtime --serial "$serial" off >/dev/null
