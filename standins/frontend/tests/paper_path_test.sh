#!/usr/bin/env bash
# What a whole-stack scan leaves in the scanner on a machine root of the
# test's own: a finished run leaves no sheet in the paper path, and one
# stopped by SIGTERM mid-page ends with 143, ejects its sheet and leaves the
# sheets it did not reach in the tray, so that the next run scans them with
# no paper to clear by hand (the scanner takes paper at a sensor for a jam
# when a session starts).
#
#   paper_path_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=STACKP01
. "$(dirname "$0")/stack_test_lib.sh"
set_up_machine

# What the scanner holds: "tray=N path=N output=N".
paper() { "$bin/scannersim" status --serial "$serial" | head -1 | grep -o '\(tray\|path\|output\)=[0-9]*' | tr '\n' ' '; }
expect_paper() {  # expect_paper WHAT TRAY PATH
  local got; got="$(paper)"
  grep -q "tray=$2 " <<<"$got" && grep -q "path=$3 " <<<"$got" || fail "$1: the scanner holds $got, wanted tray=$2 path=$3"
}

# Two sheets scanned whole: both are in the output tray, none in the path.
sim load --tray chart chart
expect_scan two-sheets 4 --duplex --dpi 300
expect_paper "after two sheets" 0 0

# In real time a page takes seconds: SIGTERM once the first side is told
# lands while the first sheet's back or the second sheet is read.
sim realtime on
sim load --tray chart chart chart
"$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/stopped" --duplex --dpi 300 \
  >"$root/stopped.log" 2>&1 &
pid=$!
# A killed test takes its scan with it.
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 600); do
  grep -q "sheet 1 front" "$root/stopped.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
code=0
wait "$pid" || code=$?
trap cleanup EXIT
[ "$code" -eq 143 ] || fail "stopped: exit code $code, wanted 143: $(cat "$root/stopped.log")"
grep -q "the scan was cancelled" "$root/stopped.log" || fail "stopped: no words: $(cat "$root/stopped.log")"
sim realtime off
got="$(paper)"
grep -q "path=0 " <<<"$got" || fail "after the stop: a sheet left in the paper path: $got"
left="$(sed -n 's/.*tray=\([0-9]*\).*/\1/p' <<<"$got")"
[ "${left:-0}" -ge 1 ] || fail "after the stop: no sheet left in the tray to scan: $got"
# The sheets left scan at once, with no jam to clear.
expect_scan after-stop "$((left * 2))" --duplex --dpi 300
expect_paper "after the rest" 0 0

finish "paper path"
