# A scanner another client is scanning with: a second scanstack hears
# "busy" within its lock time-out (1 s) plus the 5 s an open waits for a
# scanner another client holds, plus a second, and a second more for
# starting the program on a busy machine; the first scan goes on to write
# every side.
new_machine SCN0001 chart chart chart chart
another_client_scans SCN0001

run second 1 8 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/second" --lock-timeout 1000
says "busy"
expect_files "$root/second" '*' 0

other_client_done 8
