# Control transfers that fail in the middle of a page (the first of them
# ends the page, the next the scanner's stop) end the job in words, with
# the scanner stopped: it does not go on feeding the sheets left in the
# tray on its own, and once the path is emptied the next job scans them.
# A scanner left scanning once made every later job say "no paper" while
# it pulled a sheet in, until the services were started again.
new_machine SCN0007
held() { [ "$(sim_field SCN0007 held)" = yes ]; }
for tool in scanstack scancli; do
  if [ "$tool" = scanstack ]; then
    job=("$bin/scanstack" --root "$root" --scanner SCN0007 --mode gray --dpi 100)
  else
    job=("$bin/scancli" --root "$root" --serial SCN0007 --mode gray --dpi 100)
  fi
  scannersim load --serial SCN0007 --tray chart chart chart chart >/dev/null
  scannersim fault --serial SCN0007 hold-mid-page 300 >/dev/null
  (
    wait_until 60 held && scannersim fault --serial SCN0007 fail-control 2 >/dev/null
    scannersim fault --serial SCN0007 hold-mid-page 0 >/dev/null
  ) &
  run "$tool-failed" 1 60 "${job[@]}" --out "$root/$tool-failed"
  wait
  [ "$(sim_field SCN0007 scanning)" = no ] || fail "$last: the scanner is left scanning: $(scannersim status --serial SCN0007 | head -1)"
  [ "$tool" != scanstack ] || says "sheet 1 was being scanned and is not written"
  left=$(sim_field SCN0007 tray)
  [ "$left" -ge 1 ] || fail "$last: no sheet left in the tray: $(scannersim status --serial SCN0007 | head -1)"
  for step in "cover open" clear "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial SCN0007 >/dev/null
  done
  run "$tool-next" 0 120 "${job[@]}" --out "$root/$tool-next"
  expect_files "$root/$tool-next" 'sheet-*-front.png' "$left"
  [ "$(sim_field SCN0007 tray)" = 0 ] && [ "$(sim_field SCN0007 path)" = 0 ] ||
    fail "$last: sheets left: $(scannersim status --serial SCN0007 | head -1)"
done
