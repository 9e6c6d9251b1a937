# A scanner another client is scanning with: a second scanstack hears
# "busy" within its lock time-out (1 s) plus the 5 s an open waits for a
# scanner another client holds, plus what lies around them: reaching the
# service (0.6 s), the open itself (5.8 s where it waits 5 s), each call
# queued behind the other client's reads (0.2 s), and ending the program.
# That came to 10 s on a quiet machine: the limit is 12 s. A client whose
# calls waited out the scan would take half a minute. The first scan goes on
# to write every side.
new_machine SCN0001 chart chart chart chart
another_client_scans SCN0001

run second 1 12 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/second" --lock-timeout 1000
says "busy"
expect_files "$root/second" '*' 0

other_client_done 8
