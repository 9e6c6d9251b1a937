# A sheet that sticks in the paper path (over the path sensor, or past it,
# where the next sheet fed runs up against it), or the cover opened, mid-page ends
# the job non-zero in words that say a sheet is left in the path and the rest
# are in the tray (scanstack and scancli); the next job, with the sheet still
# there, says jam rather than "no paper" and feeds nothing; once the user has
# taken the sheet out, the two left in the tray scan.
new_machine SCN0004
held() { [ "$(sim_field SCN0004 held)" = yes ]; }
paper() { echo "tray=$(sim_field SCN0004 tray) path=$(sim_field SCN0004 path)"; }
expect_paper() {  # expect_paper TRAY PATH
  [ "$(paper)" = "tray=$1 path=$2" ] || fail "$last: the scanner holds $(paper), wanted tray=$1 path=$2"
}
clear_path() {
  local step
  for step in "cover open" "clear" "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial SCN0004 >/dev/null
  done
}

for tool in scanstack scancli; do
  if [ "$tool" = scanstack ]; then
    job=("$bin/scanstack" --root "$root" --scanner SCN0004 --mode gray --dpi 100)
  else
    job=("$bin/scancli" --root "$root" --serial SCN0004 --mode gray --dpi 100)
  fi
  for fault in stuck stuck-past-sensor cover; do
    name="$tool-$fault"
    scannersim load --serial SCN0004 --tray chart chart chart >/dev/null
    # In the path after the job: 1 sheet, or 2 when the next sheet ran up
    # against one stuck past the path sensor; in the tray the rest.
    in_path=1 in_tray=2
    if [ "$fault" != cover ]; then
      # The first sheet sticks while its page is read: held an inch in, or
      # with its trailing edge past the path sensor, where no sensor sees it
      # and the next sheet fed runs up against it.
      at=300
      [ "$fault" = stuck ] || { at=2150 in_path=2 in_tray=1; }
      scannersim fault --serial SCN0004 hold-mid-page $at >/dev/null
      (
        wait_until 60 held && scannersim fault --serial SCN0004 stuck-sheet 1 >/dev/null
        scannersim fault --serial SCN0004 hold-mid-page 0 >/dev/null
      ) &
      run "$name" 1 60 "${job[@]}" --out "$root/$name"
      wait
      says "jam"
      # The stuck sheet was read whole before it stuck: it is written.
      [ "$fault" = stuck ] || expect_files "$root/$name" 'sheet-001-front.png' 1
    else
      scannersim fault --serial SCN0004 cover-mid-page 300 >/dev/null
      run "$name" 1 60 "${job[@]}" --out "$root/$name"
      says "cover"
      scannersim cover --serial SCN0004 close >/dev/null
    fi
    says "a sheet is left in the paper path"
    says "the sheets not yet fed are still in the tray"
    expect_paper $in_tray $in_path

    # The sheet is still there: the next job says so and feeds nothing.
    run "$name-next" 1 60 "${job[@]}" --out "$root/$name-next"
    says "jam"
    does_not_say "no paper"
    expect_paper $in_tray $in_path

    # Taken out through the cover, the sheets left in the tray scan.
    scannersim fault --serial SCN0004 stuck-sheet 0 >/dev/null
    clear_path
    run "$name-after-clearing" 0 120 "${job[@]}" --out "$root/$name-after-clearing"
    expect_files "$root/$name-after-clearing" 'sheet-00[12]-front.png' "$in_tray"
    expect_paper 0 0
  done
done
