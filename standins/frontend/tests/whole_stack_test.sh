#!/usr/bin/env bash
# Whole-stack scans through scanstack on a machine root of the test's own,
# with the HAL server and the multi-scanner service running as root:
#  - two duplex colour sheets give four sides of the geometry that the
#    engine-level scancli gets from the same sheets and settings;
#  - an empty tray and a jam each end the scan with their words and a
#    non-zero exit; after the empty tray the next scan works, run as the
#    unprivileged user nobody.
set -uo pipefail
bin="$1"
root="$(mktemp -d /tmp/scanstack-test-XXXXXX)"
chmod 755 "$root"
serial=STACKT01
failures=0
export PLATFORM_ROOT="$root"
machine() { "$bin/machine" --root "$root" "$@"; }
sim() { "$bin/scannersim" "$@" --serial "$serial" >/dev/null; }
cleanup() {
  machine stop >/dev/null 2>&1
  machine detach-scanner --serial "$serial" >/dev/null 2>&1
  rm -rf "$root"
}
trap cleanup EXIT
[ -n "${KEEP_ROOT:-}" ] && trap - EXIT
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# scan NAME [ARGS...]: scanstack into $root/NAME; its output in $root/NAME.log
scan() {
  local name="$1"; shift
  "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/$name" "$@" >"$root/$name.log" 2>&1
}
expect_failure() {  # expect_failure NAME WORDS
  local code=0
  scan "$1" --duplex --dpi 300 || code=$?
  [ "$code" -eq 1 ] || fail "$1: exit code $code, wanted 1"
  grep -q "$2" "$root/$1.log" || fail "$1: no \"$2\" in: $(cat "$root/$1.log")"
  ! ls "$root/$1" 2>/dev/null | grep -q . || fail "$1: files left: $(ls "$root/$1")"
}
expect_scan() {  # expect_scan NAME SIDES [ARGS...]
  local name="$1" sides="$2"; shift 2
  scan "$name" "$@" || fail "$name: $(cat "$root/$name.log")"
  [ "$(ls "$root/$name" 2>/dev/null | grep -c '\.png$')" -eq "$sides" ] || fail "$name: not $sides sides: $(ls "$root/$name" 2>/dev/null)"
}

machine init >/dev/null || { echo "machine init failed"; exit 1; }
machine attach-scanner --serial "$serial" --sheets chart chart >/dev/null || { echo "attach failed"; exit 1; }
machine install --build "$bin" >/dev/null || { echo "install failed"; exit 1; }
machine start >/dev/null || { echo "start failed"; exit 1; }

# Two duplex sheets through the whole stack, then the same through the engine.
expect_scan stack 4 --duplex --dpi 300
sim load --tray chart chart
"$bin/scancli" --root "$root" --serial "$serial" --out "$root/engine" --duplex --dpi 300 >"$root/engine.log" 2>&1 ||
  fail "scancli: $(cat "$root/engine.log")"
# Each side has the engine-level scan's geometry and colour type.
for f in sheet-001-front sheet-001-back sheet-002-front sheet-002-back; do
  want="$(file -b "$root/engine/$f.png")"
  [ -n "$want" ] && [ "$(file -b "$root/stack/$f.png")" = "$want" ] || fail "$f: not as the engine-level scan ($want)"
done

# An empty tray ends the scan in words; the scanner stays usable: the next
# scan runs as the unprivileged user nobody against the root-run services.
expect_failure empty "no paper"
sim load --tray chart
mkdir -p "$root/nobody" && chmod 777 "$root/nobody"
if setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root" \
    "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/nobody" --duplex --dpi 300 >"$root/nobody.log" 2>&1; then
  [ "$(ls "$root/nobody" | grep -c '\.png$')" -eq 2 ] || fail "nobody: not 2 sides"
else
  fail "nobody: $(cat "$root/nobody.log")"
fi

# A sheet stuck in the paper path ends the scan as a jam, in words.
sim load --path chart
sim fault stuck-sheet 1
expect_failure jam "paper jam"

[ "$failures" -eq 0 ] && echo "whole stack: all passed"
exit "$((failures > 0))"
