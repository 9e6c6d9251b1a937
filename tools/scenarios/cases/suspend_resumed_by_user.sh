# A system suspend during a duplex scan, and a resume that the system
# reports as one the user woke it for (resume-suspend), at the points of a
# job where the suspend can come: the scan ends in words, and after the
# steps they give (the paper path cleared) the next scan works, without a
# restart of the services and again after one.
new_machine SCN0001
held() { [ "$(sim_field SCN0001 held)" = yes ]; }
asleep() { [ "$(sim_field SCN0001 host)" = asleep ]; }
# The paper path and the tray cleared, as the words tell a user to.
clear_path() {
  scannersim fault --serial SCN0001 empty-tray >/dev/null
  scannersim cover --serial SCN0001 open >/dev/null
  scannersim clear --serial SCN0001 >/dev/null
  scannersim cover --serial SCN0001 close >/dev/null
}
# next_scan NAME SHEETS: a duplex scan of SHEETS charts writes both sides of
# each and leaves nothing in the scanner.
next_scan() {
  scannersim load --serial SCN0001 --tray $(printf 'chart %.0s' $(seq "$2")) >/dev/null
  run "$1" 0 120 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans-$1" --duplex
  does_not_say "memory failed a check"
  expect_files "$root/scans-$1" 'sheet-*' "$((2 * $2))"
  [ "$(sim_field SCN0001 scanning)" = no ] || fail "$1: the scanner is left scanning"
  [ "$(sim_field SCN0001 tray)/$(sim_field SCN0001 path)" = 0/0 ] ||
    fail "$1: paper left: $(scannersim status --serial SCN0001)"
}
# Held at the start of the first page and in the middle of it.
for at in 1 1500; do
  scannersim load --serial SCN0001 --tray chart chart chart >/dev/null
  scannersim fault --serial SCN0001 hold-mid-page "$at" >/dev/null
  start "suspended-$at" "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans-suspended-$at" --duplex
  wait_until 120 held || fail "$at: the scan never reached the point"
  machine power suspend >/dev/null
  wait_until 30 asleep || fail "$at: the scanner never heard of the suspend"
  scannersim fault --serial SCN0001 hold-mid-page 0 >/dev/null
  ended "suspended-$at" 1 120
  says "a suspend of the system interrupted the scan"
  does_not_say "memory failed a check"
  machine power resume-suspend >/dev/null
  clear_path
  next_scan "after-$at" 1
  next_scan "again-$at" 2
done
run stop 0 60 "$bin/machine" --root "$root" stop
run start 0 60 "$bin/machine" --root "$root" start
next_scan after-restart 1
