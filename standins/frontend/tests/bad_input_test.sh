#!/usr/bin/env bash
# What scanstack does with bad input on a machine root of the test's own:
# options out of range, an output folder it cannot use, a scanner that is
# not there, services that are not running and a scanner another client
# holds each end the run with one message in words, a non-zero exit and no
# file in the output folder, and the scanner stays free: a good scan follows
# each group of cases.
#
#   bad_input_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=STACKB01
. "$(dirname "$0")/stack_test_lib.sh"
set_up_machine

# A sheet loaded and scanned on both sides into $root/NAME.
good_scan() { sim load --tray chart; expect_scan "$1" 2 --duplex --dpi 300; }

# Options the front-end or the scanner does not take: a usage error (exit 2)
# before anything is touched, or, for what only the scanner can judge, a
# refusal after the scanner was locked, which must unlock it again.
while IFS='|' read -r code name words args; do
  read -r -a option_args <<<"$args"
  expect_exit "$code" "$name" "$words" "${option_args[@]}"
done <<'CASES'
2|dpi-low|--dpi takes a whole number 50 to 600|--dpi 49
2|dpi-high|--dpi takes a whole number 50 to 600|--dpi 601
2|dpi-word|--dpi takes a whole number 50 to 600|--dpi fine
2|mode|--mode takes color, gray or lineart|--mode sepia
2|quality-low|--quality takes a whole number 1 to 100|--jpeg --quality 0
2|quality-high|--quality takes a whole number 1 to 100|--jpeg --quality 101
2|unknown|unknown or incomplete option --sharpen|--sharpen 40
2|brightness-low|--brightness takes a whole number 1 to 255|--brightness 0
2|brightness-high|--brightness takes a whole number 1 to 255|--brightness 256
2|contrast-word|--contrast takes a whole number 1 to 255|--contrast high
2|gamma-low|--gamma takes 0.1 to 4.0|--gamma 0.05
2|gamma-high|--gamma takes 0.1 to 4.0|--gamma 4.5
2|incomplete|unknown or incomplete option --dpi|--duplex --dpi
2|width-low|--width takes inches from 3.5 to 8.5|--width 3
2|length-low|--length takes inches from 2 to 36|--length 1.5
1|source|the scanner has no document source "Tray9"|--source Tray9
1|source-image|no document source "Front1" (--source takes one of ADF, Tray)|--source Front1
1|dpi-50|does not scan at 50 dpi in this mode; it offers 100, 150, 200, 300, 400, 500, 600 dpi|--dpi 50
1|dpi-75|does not scan at 75 dpi|--dpi 75
1|dpi-120|does not scan at 120 dpi|--dpi 120
1|dpi-250|does not scan at 250 dpi|--mode gray --dpi 250
1|dpi-350|does not scan at 350 dpi|--mode lineart --dpi 350
1|dpi-450|does not scan at 450 dpi|--duplex --dpi 450
CASES
good_scan after-options
# The front slot's document source has image sources and streams of its own
# IDs: a sheet scans through it as through the feeder's.
sim load --tray chart
expect_scan source-tray 2 --duplex --dpi 300 --source Tray

# Output folders that cannot be used: a file in the way, and, as nobody, a
# root-owned folder to write into or to create a folder in. None of them is
# changed.
touch "$root/a-file"
mkdir "$root/root-owned"
expect_exit 1 out-is-file "it is a file, not a folder" --out "$root/a-file"
expect_exit 1 out-under-file "a-file is a file, not a folder" --out "$root/a-file/scans"
nobody expect_exit 1 nobody-write "cannot write into output folder" --out "$root/root-owned"
nobody expect_exit 1 nobody-create "cannot create output folder" --out "$root/root-owned/scans"
[ -f "$root/a-file" ] && [ ! -s "$root/a-file" ] || fail "the file in the way was changed"
[ -z "$(ls -A "$root/root-owned")" ] || fail "files in the root-owned folder: $(ls -A "$root/root-owned")"

# No such scanner installed; services stopped; the installed scanner
# detached. Neither an unprivileged user nor root gets the services started
# by a scan: both are told they are not running and how to start them, and
# nothing is started. With the scanner detached the scan says so. With the
# scanner attached again (the services stopped first, so that they find it
# as they start rather than on its arrival) the scan works, into an output
# folder two levels of which are missing: they are made.
expect_exit 1 unknown-scanner 'no installed scanner matches "NO-SUCH"' --scanner NO-SUCH
machine stop >/dev/null || fail "stop failed"
mkdir -m 777 "$root/stopped"
nobody expect_failure stopped "the scanner services are not running"
expect_failure stopped-root "the scanner services are not running: start them with machine start"
! pgrep -f -- "/scmd $root( |\$)" >/dev/null || fail "a scan on a stopped machine started its services"
machine start >/dev/null || fail "start failed"
machine detach-scanner --serial "$serial" >/dev/null || fail "detach failed"
expect_failure detached "is not attached or not switched on"
machine stop >/dev/null || fail "stop failed"
machine attach-scanner --serial "$serial" >/dev/null || fail "attach failed"
machine start >/dev/null || fail "start failed"
sim load --tray chart
scan started-after-attach --duplex --dpi 300 --out "$root/missing/folder" ||
  fail "started-after-attach: $(cat "$root/started-after-attach.log")"
[ "$(ls "$root/missing/folder" | grep -c '\.png$')" -eq 2 ] || fail "missing folder: $(ls -R "$root/missing")"

# Another client holds the scanner: a HAL client of its own process, bound
# through the in-process HAL to the scanner's HAL class (the first instance's)
# and locked. Each try answers busy once its lock time-out has passed and
# takes nothing from the holder; once it lets go the scanner scans.
coproc holder { "$bin/inproc_client"; }
ask() { echo "$1" >&"${holder[1]}"; read -r answer <&"${holder[0]}"; }
ask "control 0"
hal_class="$(sed -n 's/.*<HALGUID ID="0">\({[^}]*}\).*/\1/p' <<<"$answer")"
ask "connect $hal_class"
[ "$answer" = "hr 0x00000000" ] || fail "holder connect: $answer"
# The HAL service's button thread takes the scanner for each of its polls:
# the holder's lock waits for the one under way.
ask "lock 60000"
[ "$answer" = "hr 0x00000000 status 0" ] || fail "holder lock: $answer"
sim load --tray chart
for try in 1 2; do
  expect_exit 1 "busy$try" "the scanner is busy with another client" --lock-timeout 200
done
ask "unlock"
[ "$answer" = "hr 0x00000000 status 0" ] || fail "holder unlock: $answer"
expect_scan after-busy 1
ask "release"
exec {holder[1]}>&-
wait "$holder_PID"

finish "bad input"
