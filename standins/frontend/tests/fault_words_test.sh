#!/usr/bin/env bash
# Every fault the simulated scanner offers, through the whole stack on a
# machine root of the test's own: each ends the scan with words that say what
# happened and what to do (no bare code, no wrong cause), a non-zero exit
# where nothing or less than asked was scanned, and the next scan whole once
# the user has done what a user does (close the cover, clear the path).
#
#   fault_words_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=STACKF01
. "$(dirname "$0")/stack_test_lib.sh"
set_up_machine

# The scanner made healthy again and emptied, as after a repair.
heal() {
  sim fault thermal 1; sim fault stuck-sheet 0; sim fault dram-alias 0
  empty_scanner
}

# The scanner switched off and on: the services find it anew, and the
# checks a scanner gets as it starts run again.
power_cycle() { machine stop >/dev/null && machine start >/dev/null || fail "restart failed"; }

# NAME|FAULT ARGS (empty: none)|PAPER (sim load args, empty: none)|AT START|EXIT|WORDS|WORDS NOT TO SAY
# AT START: the fault shows as the scanner starts, so it is switched off and
# on after the fault and again after the repair.
while IFS='|' read -r name fault paper at_start want words wrong; do
  heal
  [ -n "$paper" ] && { read -r -a load_args <<<"$paper"; sim load "${load_args[@]}"; }
  [ -n "$fault" ] && { read -r -a fault_args <<<"$fault"; sim fault "${fault_args[@]}"; }
  [ "$at_start" = yes ] && power_cycle
  code=0
  scan "$name" --duplex --dpi 300 || code=$?
  [ "$code" -eq "$want" ] || fail "$name: exit code $code, wanted $want: $(cat "$root/$name.log")"
  grep -q -- "$words" "$root/$name.log" || fail "$name: no \"$words\" in: $(cat "$root/$name.log")"
  if [ -n "$wrong" ] && grep -q -- "$wrong" "$root/$name.log"; then fail "$name: says \"$wrong\": $(cat "$root/$name.log")"; fi
  grep -qE 'device error [0-9]|\(0x[0-9A-F]{8}\)$|failed \(0x' "$root/$name.log" && fail "$name: a bare code: $(cat "$root/$name.log")"
  heal
  [ "$at_start" = yes ] && power_cycle
  sim load --tray chart
  expect_scan "$name-after" 2 --duplex --dpi 300
done <<'CASES'
thermal|thermal 0|--tray chart|no|1|may have overheated|
empty-tray|empty-tray||no|1|no paper|
stuck-sheet|stuck-sheet 1|--path chart|no|1|paper jam|no paper
sheet-in-path|sheet-in-path||yes|1|paper left in the paper path|
cover-mid-page|cover-mid-page 300|--tray chart|no|1|cover is open|
double-feed|double-feed 3||no|1|paper jam|
dram-alias|dram-alias 65536|--tray chart|yes|1|damaged memory|not attached or not switched on$
CASES

finish "fault words"
