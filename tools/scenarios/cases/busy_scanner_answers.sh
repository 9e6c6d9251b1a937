# A scanner another client is scanning with: a second scanstack hears
# "busy" within its lock time-out (1 s) plus the 5 s an open waits for a
# scanner another client holds, plus a second, and a second more for
# starting the program on a busy machine; the first scan goes on to write
# every side.
new_machine SCN0001 chart chart chart chart
scannersim realtime --serial SCN0001 on >/dev/null
"$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/first" --duplex >"$root/first.out" 2>&1 &
first=$!
trap 'kill "$first" 2>/dev/null; take_down' EXIT
a_page_scanned() { [ "$(sim_field SCN0001 pages)" -ge 1 ] 2>/dev/null; }
wait_until 60 a_page_scanned || fail "the first scan never finished a page: $(cat "$root/first.out")"

run second 1 8 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/second" --lock-timeout 1000
says "busy"
expect_files "$root/second" '*' 0

code=0
wait "$first" || code=$?
[ "$code" -eq 0 ] || fail "the first scan ended with $code: $(cat "$root/first.out")"
expect_files "$root/first" 'sheet-*' 8
