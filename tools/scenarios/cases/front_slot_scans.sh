# A sheet fed from the front slot: duplex, its two sides are filed under one
# sheet number, the file named front holds the sheet's front and the one
# named back its back, each as long as the letter sheet; simplex, the one
# side is the sheet's front. With skew detection on, the straight sheet
# passes. A job from the feeder with a sheet waiting in the front slot scans
# that sheet first and goes on with the feeder: 10 sides of 5 sheets.
new_machine FRS0001
job=("$bin/scanstack" --root "$root" --scanner FRS0001 --mode color --dpi 300)
# png_lines FILE: the image's height from its header.
png_lines() { od -An -tu1 -j20 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}'; }
# face_is FILE front|back: the chart's face, upright, unmirrored, as long as
# a letter sheet (the side read last may end with a few lines of backing).
face_is() {
  local out lines
  [ -f "$1" ] || { fail "$last: no $1: $(ls -A "$(dirname "$1")" | tr '\n' ' ')"; return; }
  out="$("$bin/chart_marks" "$1" 300 "$2" 2>&1)" || fail "$last: $1 is not the sheet's $2: $out"
  lines="$(png_lines "$1")"
  [ "$lines" -ge 3300 ] && [ "$lines" -le 3312 ] || fail "$last: $1 has $lines lines, the sheet 3300"
}
front_sheet() {
  scannersim load --serial FRS0001 --front chart:letter >/dev/null || fail "cannot load the front slot"
}

# name | scanstack options | sides written
scan_front() {
  local name="$1"; shift
  front_sheet
  run "$name" 0 120 "${job[@]}" --source Tray "$@" --out "$root/$name"
  does_not_say "skewed"
  expect_paper FRS0001 0 0 "$((++out))"
  [ "$(sim_field FRS0001 front)" = 0 ] || fail "$name: the sheet is still in the front slot"
}
out=0
for skew in off on; do
  if [ "$skew" = on ]; then
    skew_detection_on
  fi
  scan_front "duplex-skew-$skew" --duplex
  on_stdout "^2 side\(s\) of 1 sheet\(s\) written"
  expect_files "$root/duplex-skew-$skew" 'sheet-*' 2
  face_is "$root/duplex-skew-$skew/sheet-001-front.png" front
  face_is "$root/duplex-skew-$skew/sheet-001-back.png" back

  scan_front "simplex-skew-$skew"
  on_stdout "^1 side\(s\) of 1 sheet\(s\) written"
  expect_files "$root/simplex-skew-$skew" 'sheet-*' 1
  face_is "$root/simplex-skew-$skew/sheet-001-front.png" front
done

# The feeder's job takes the waiting front-slot sheet first, then the tray.
scannersim load --serial FRS0001 --tray chart chart chart chart >/dev/null
front_sheet
run mixed 0 180 "${job[@]}" --duplex --out "$root/mixed"
on_stdout "^10 side\(s\) of 5 sheet\(s\) written"
expect_files "$root/mixed" 'sheet-*' 10
for n in 001 002 003 004 005; do
  face_is "$root/mixed/sheet-$n-front.png" front
  face_is "$root/mixed/sheet-$n-back.png" back
done
expect_paper FRS0001 0 0 "$((out + 5))"
