# A system suspend at points of a scan, and the resume after it: the scan
# ends with the scanner's words and the front-end's note of the suspend and
# of the sheet it left in the paper path; the next scan works without a
# restart of the services, and the scanner is not left scanning.
new_machine SCN0001
held() { [ "$(sim_field SCN0001 held)" = yes ]; }
asleep() { [ "$(sim_field SCN0001 host)" = asleep ]; }
first_written_second_held() { [ -e "$out/sheet-001-front.png" ] && held; }
# Each point scans into a folder of its own, where the next scan numbers
# its sheets on after those of the first.
scan_into() { scan=("$bin/scanstack" --root "$root" --scanner SCN0001 --out "$1"); out="$1"; }
# Each point: where the scan stops (sensor lines of the page read before the
# hold), the sides written before it, and the sides the next scan writes of
# the three sheets loaded.
for point in page-start:1:0:2 mid-page:1500:0:2 between-sheets:1500:1:1; do
  IFS=: read -r at lines written next <<<"$point"
  scan_into "$root/scans-$at"
  scannersim fault --serial SCN0001 empty-tray >/dev/null
  scannersim load --serial SCN0001 --tray chart chart chart >/dev/null
  scannersim fault --serial SCN0001 hold-mid-page "$lines" >/dev/null
  start "$at" "${scan[@]}"
  wait_until 120 held || fail "$at: the scan never reached the point"
  if [ "$at" = between-sheets ]; then
    scannersim fault --serial SCN0001 hold-next-page >/dev/null
    wait_until 120 first_written_second_held || fail "$at: the second sheet never started"
  fi
  machine power suspend >/dev/null
  # The bus has put the scanner to sleep with the host.
  wait_until 30 asleep || fail "$at: the scanner never heard of the suspend"
  scannersim fault --serial SCN0001 hold-mid-page 0 >/dev/null
  ended "$at" 1 120
  says "the scanner said: A Read/Write operation to DRAM failed\."
  says "a suspend of the system interrupted the scan; the sheet being scanned may be left in the paper path"
  says "$written side\(s\) written before the scan ended"
  does_not_say "memory failed a check"
  machine power resume-automatic >/dev/null
  # The sheet the suspend stopped goes out before the next one is scanned.
  run "$at-next" 0 120 "${scan[@]}"
  does_not_say "no paper"
  # Numbered on after the sheet the first scan wrote: both stay.
  expect_files "$out" 'sheet-*' "$((written + next))"
  [ "$(sim_field SCN0001 scanning)" = no ] || fail "$at: the scanner is left scanning"
  [ "$(sim_field SCN0001 tray)/$(sim_field SCN0001 path)" = 0/0 ] ||
    fail "$at: paper left: $(scannersim status --serial SCN0001)"
done
# Between two scans, the idle scanner sleeps with the host and wakes as at
# power-up; the next scan sets it up again.
scannersim load --serial SCN0001 --tray chart >/dev/null
machine power suspend >/dev/null
wait_until 30 asleep || fail "idle: the scanner never heard of the suspend"
machine power resume-automatic >/dev/null
scan_into "$root/scans-idle"
run idle-next 0 120 "${scan[@]}"
expect_files "$out" 'sheet-*' 1
