# `machine install` run again, as the README's order has it after a second
# scanner is attached, on a started and on a stopped machine, and after one
# is detached: it adds the new scanner's HAL service, keeps the first one's,
# and ends with every attached scanner served.
new_machine SCNRI01
serials+=(SCNRI02)
run attach 0 60 "$bin/machine" --root "$root" attach-scanner --serial SCNRI02

# hal_services_running: both HAL services are in the list and running.
hal_services_running() {
  local status
  status="$("$bin/machine" --root "$root" status 2>&1)"
  grep -Eq '^  PX4820HS_0000_0 .* running' <<<"$status" && grep -Eq '^  PX4820HS_0001_1 .* running' <<<"$status"
}
# scans_on SERIAL NAME: one sheet loaded and scanned simplex from the
# scanner, through its HAL service.
scans_on() {
  run "$2-load" 0 30 "$bin/scannersim" load --serial "$1" --tray chart
  run "$2" 0 120 "$bin/scanstack" --root "$root" --scanner "$1" --out "$root/$2" --mode gray --dpi 100
  expect_files "$root/$2" 'sheet-*' 1
}

for round in 1 2; do
  run "install$round" 0 300 "$bin/machine" --root "$root" install --build "$bin"
  says '0 failed'
  hal_services_running || fail "install $round on a started machine: $(machine status 2>&1)"
  scans_on SCNRI01 "first$round"
  scans_on SCNRI02 "second$round"
done

# Stopped, installed again, started: both still there and serving.
run stop 0 60 "$bin/machine" --root "$root" stop
run install-stopped 0 300 "$bin/machine" --root "$root" install --build "$bin"
says '0 failed'
run start 0 120 "$bin/machine" --root "$root" start
wait_until 30 hal_services_running || fail "install on a stopped machine: $(machine status 2>&1)"
scans_on SCNRI01 first-after-stop

# The second scanner detached, installed again on the started machine: the
# first scanner keeps its service and is served.
run detach 0 60 "$bin/machine" --root "$root" detach-scanner --serial SCNRI02
run install-removed 0 300 "$bin/machine" --root "$root" install --build "$bin"
says '0 failed'
grep -Eq '^  PX4820HS_0000_0 .* running' <<<"$(machine status 2>&1)" ||
  fail "after a scanner was removed: $(machine status 2>&1)"
scans_on SCNRI01 first-after-removal
