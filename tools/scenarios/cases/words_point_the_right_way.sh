# Words that send the user the right way:
# - services stopped under a job with `machine stop` stay stopped until
#   `machine start`: the job says so (it once said they start again);
# - the calibrator given a symbolic name no installed scanner has says the
#   name is not known, with the names there are and its usage (it once
#   said to reinstall the scanner's software);
# - an empty tray is told in scanstack's words, without the adapter's
#   "Click on Retry", which a terminal has no button for.
new_machine WORD0001
job=("$bin/scanstack" --root "$root" --scanner WORD0001 --mode gray --dpi 100)
held() { [ "$(sim_field WORD0001 held)" = yes ]; }

# machine stop in the middle of a page.
scannersim load --serial WORD0001 --tray chart chart >/dev/null
scannersim fault --serial WORD0001 hold-mid-page 300 >/dev/null
start stopped-machine "${job[@]}" --out "$root/stopped-machine"
wait_until 60 held || fail "the page was never read: $(paper_of WORD0001)"
machine stop >"$root/machine-stop.log" 2>&1 &
stopper=$!
stopped_machine_ends() { ! kill -0 "${started_as[stopped-machine]}" 2>/dev/null; }
wait_until 60 stopped_machine_ends
scannersim fault --serial WORD0001 hold-mid-page 0 >/dev/null
ended stopped-machine 1 60
wait "$stopper"
says "machine start"
does_not_say "starts again"
sheets_told stopped-machine "$root/stopped-machine" $((2 - $(sim_field WORD0001 tray))) 1
machine start >/dev/null 2>&1 || fail "machine start failed"
note_gone() { [ ! -e "$root/drive_c/ProgramData/Lumeran/PX4820/PaperPath/WORD0001.txt" ]; }
scannersim cover --serial WORD0001 open >/dev/null
wait_until 30 note_gone || fail "the open cover is never seen"
scannersim clear --serial WORD0001 >/dev/null
scannersim cover --serial WORD0001 close >/dev/null
scannersim fault --serial WORD0001 empty-tray >/dev/null

# The calibrator with a mistyped symbolic name.
calibrator="$root/drive_c/Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator"
symbolic="$(scannersim status --serial WORD0001 | head -1 | cut -d' ' -f2)"
QT_QPA_PLATFORM=offscreen run mistyped 254 60 "$calibrator" "${symbolic}x"
says "no scanner installed here has the symbolic name"
says "$(printf '%s' "$symbolic" | sed 's/[][\\.*^$?+(){}|]/\\&/g') \(Quorval"
says "usage: KirnScannerCalibrator SYMBOLIC-NAME"
does_not_say "reinstall"
QT_QPA_PLATFORM=offscreen run option 255 60 "$calibrator" --symbolic "$symbolic"
says "unknown option --symbolic"
says "usage: KirnScannerCalibrator SYMBOLIC-NAME"

# An empty tray.
run empty-tray 1 60 "${job[@]}" --out "$root/empty-tray"
says "no paper|No documents"
does_not_say "Click on Retry"
finish
