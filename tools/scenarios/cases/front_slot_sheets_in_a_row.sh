# Sheets put in the front slot one after another, each just before its job,
# with the services up and idle in between: every job scans its sheet,
# simplex and duplex, and none says there is no paper or leaves the sheet in
# the slot. A job from the feeder right after a front-slot job scans the
# tray's sheets.
new_machine FRQ0001
job=("$bin/scanstack" --root "$root" --scanner FRQ0001 --mode color --dpi 300)
# A sheet a job left in the front slot comes out as the user takes it out,
# so that the next job still starts from an empty slot.
take_out_front_sheet() {
  local step
  for step in "cover --serial FRQ0001 open" "clear --serial FRQ0001" "cover --serial FRQ0001 close"; do
    # shellcheck disable=SC2086
    scannersim $step >/dev/null || fail "scannersim $step failed"
  done
}
out=0
# name | sides written | scanstack options
scan_front() {
  local name="$1" sides="$2"; shift 2
  scannersim load --serial FRQ0001 --front chart:letter >/dev/null || fail "$name: cannot load the front slot"
  run "$name" 0 120 "${job[@]}" --source Tray "$@" --out "$root/$name"
  does_not_say "no paper|No documents"
  on_stdout "^$sides side\(s\) of 1 sheet\(s\) written"
  expect_files "$root/$name" 'sheet-001-*.png' "$sides"
  if [ "$(sim_field FRQ0001 front)" != 0 ]; then
    fail "$name: the sheet is still in the front slot"
    take_out_front_sheet
  else
    expect_paper FRQ0001 0 0 "$((++out))"
  fi
}
for n in 1 2 3 4; do
  scan_front "simplex-$n" 1
  scan_front "duplex-$n" 2 --duplex
done

scan_front front-before-tray 1
scannersim load --serial FRQ0001 --tray chart chart >/dev/null || fail "cannot load the tray"
run tray-after-front 0 120 "${job[@]}" --duplex --out "$root/tray-after-front"
on_stdout "^4 side\(s\) of 2 sheet\(s\) written"
expect_files "$root/tray-after-front" 'sheet-*.png' 4
expect_paper FRQ0001 0 0 "$((out + 2))"
