# Helpers shared by the whole-stack script tests, sourced after setting
# `bin` (the build's program folder) and `serial` (the simulated scanner's
# serial number). Each test gets a machine root of its own under /tmp,
# removed on exit (kept with KEEP_ROOT=1).
root="$(mktemp -d /tmp/scanstack-test-XXXXXX)"
chmod 755 "$root"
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
# The programs a scan runs under, empty for root; `nobody CMD...` runs one
# helper with scanstack as the unprivileged user nobody.
scan_prefix=()
nobody() {
  scan_prefix=(setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root")
  "$@"
  local code=$?
  scan_prefix=()
  return "$code"
}
# scan NAME [ARGS...]: scanstack into $root/NAME (a later --out wins); its
# output in $root/NAME.log
scan() {
  local name="$1"; shift
  "${scan_prefix[@]}" "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/$name" "$@" \
    >"$root/$name.log" 2>&1
}
# expect_exit CODE NAME WORDS [ARGS...]: the scan ends with exit CODE and
# WORDS in its output, and leaves no file (finished or not) in $root/NAME.
expect_exit() {
  local want="$1" name="$2" words="$3" code=0; shift 3
  scan "$name" "$@" || code=$?
  [ "$code" -eq "$want" ] || fail "$name: exit code $code, wanted $want"
  grep -q -- "$words" "$root/$name.log" || fail "$name: no \"$words\" in: $(cat "$root/$name.log")"
  ! { [ -d "$root/$name" ] && ls -A "$root/$name" | grep . >/dev/null; } || fail "$name: files left: $(ls -A "$root/$name")"
}
expect_failure() { expect_exit 1 "$1" "$2" --duplex --dpi 300; }  # expect_failure NAME WORDS
expect_scan() {  # expect_scan NAME SIDES [ARGS...]
  local name="$1" sides="$2"; shift 2
  scan "$name" "$@" || fail "$name: $(cat "$root/$name.log")"
  [ "$(ls "$root/$name" 2>/dev/null | grep -c '\.\(png\|jpg\)$')" -eq "$sides" ] || fail "$name: not $sides sides: $(ls "$root/$name" 2>/dev/null)"
}
# The tray and the paper path emptied, as a user does between runs.
empty_scanner() { sim fault empty-tray; sim cover open; sim clear; sim cover close; }
# A machine as a user sets it up: the scanner attached, the build installed
# and the services started.
set_up_machine() {
  machine init >/dev/null || { echo "machine init failed"; exit 1; }
  machine attach-scanner --serial "$serial" >/dev/null || { echo "attach failed"; exit 1; }
  machine install --build "$bin" >/dev/null || { echo "install failed"; exit 1; }
  machine start >/dev/null || { echo "start failed"; exit 1; }
}
finish() {
  [ "$failures" -eq 0 ] && echo "$1: all passed"
  exit "$((failures > 0))"
}
