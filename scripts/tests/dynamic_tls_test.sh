#!/usr/bin/env bash
# The leak checker of the address sanitizer builds, as the test launcher
# sets it up, survives a thread-local block of a library loaded at run time
# that lies 16 bytes past a page boundary (as libjpeg's did in scanstack,
# whose leak check at exit then crashed): the runtime's own reading of such a
# block takes the 16 bytes before it for a header of the C library's and
# scans from a wild address. A block held only through the thread-local data
# is still no leak, and a block nothing holds is still reported.
#
#   dynamic_tls_test.sh LAUNCHER PROBE MODULE
set -uo pipefail
launcher="$1"
probe="$2"
module="$3"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Each run gets the launcher's settings alone, not those of the launcher
# this test itself runs under.
run() {
  env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS -u TSAN_OPTIONS \
    "$launcher" "$probe" "$module" "$1" >"$out" 2>&1
}
out="$(mktemp /tmp/dynamic-tls-XXXXXX)"
trap 'rm -f "$out"' EXIT

run held
code=$?
if [ "$code" -ne 0 ] || grep -q 'Sanitizer reports' "$out"; then fail "held: exit code $code: $(cat "$out")"; fi

# grep reads all of ldd's output: with pipefail, a grep that stopped at the
# first match would fail the pipeline on ldd's broken pipe.
if ldd "$probe" | grep 'libasan' >/dev/null; then
  grep -q '^leak checker: on' "$out" || fail "held: the probe did not run under the leak checker: $(cat "$out")"
  run leaked
  code=$?
  [ "$code" -ne 0 ] || fail "leaked: the launcher passed a leaking program: $(cat "$out")"
  grep -q 'detected memory leaks' "$out" || fail "leaked: no leak report: $(cat "$out")"
  grep -q '48 byte(s) in 1 object(s)' "$out" || fail "leaked: the leaked block is not the one reported: $(cat "$out")"
  if grep -q '64 byte(s)' "$out"; then fail "leaked: the block held through thread-local data is reported: $(cat "$out")"; fi
  if grep -q 'Tracer caught\|LeakSanitizer has encountered' "$out"; then fail "leaked: the leak checker crashed: $(cat "$out")"; fi
else
  echo "no leak checker in this build: the probe ran, nothing more to check"
fi
[ "$failures" -eq 0 ] && echo "dynamic TLS under the leak checker: all passed"
exit "$((failures > 0))"
