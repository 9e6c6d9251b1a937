# SIGTERM to a scan whose services hang (the HAL service stopped in its
# tracks mid-job): the scan cannot be stopped through them, so scanstack
# ends on its own a minute after the signal, in words; the services, let go
# again, scan the next job.
new_machine SCN0001
scannersim load --serial SCN0001 --tray chart chart chart chart chart chart >/dev/null
scannersim realtime --serial SCN0001 on >/dev/null
start hung "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/hung" --duplex
a_page_scanned() { [ "$(sim_field SCN0001 pages)" -ge 1 ] 2>/dev/null; }
wait_until 60 a_page_scanned || fail "the scan never scanned a page: $(cat "$root/hung.out" "$root/hung.err")"
hal="$(machine status | sed -n 's/.*PX4820HS_[^ ]* .* running .*pid \([0-9]*\).*/\1/p' | head -1)"
[ -n "$hal" ] || fail "no HAL service runs: $(machine status)"
kill -STOP "$hal"
trap 'kill -CONT "$hal" 2>/dev/null; take_down' EXIT
kill -TERM "${started_as[hung]}"
ended hung 143 90
says "stopping the scan"
says "did not stop the scan within 60 s"
kill -CONT "$hal"
scannersim realtime --serial SCN0001 off >/dev/null
# What the stopped job left is taken out, as its words say.
scannersim fault --serial SCN0001 empty-tray >/dev/null
scannersim cover --serial SCN0001 open >/dev/null
scannersim clear --serial SCN0001 >/dev/null
scannersim cover --serial SCN0001 close >/dev/null
scannersim load --serial SCN0001 --tray chart >/dev/null
run next 0 120 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/next"
expect_files "$root/next" 'sheet-*' 1
