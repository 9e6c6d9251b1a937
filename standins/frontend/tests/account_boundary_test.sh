#!/usr/bin/env bash
# What the unprivileged user nobody can do to a machine root made and started
# by root, and that root's next scan is whole after each attempt without any
# repair by hand:
#  - a library planted under a name the services load, in a folder every
#    account may write to and from which root restarts the machine, is never
#    loaded (the services start in the system folder);
#  - every file under run/ and the machine's section folders: nobody removes,
#    renames, writes or cuts short none (the object table included: other
#    accounts change objects through the service control manager) but a
#    section whose descriptor lets every account write it;
#  - a table damaged by root's own side (written over, cut short) is mended
#    at root's next start.
#
#   account_boundary_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=ACCTB01
. "$(dirname "$0")/stack_test_lib.sh"
plant="$(mktemp -d /tmp/scanstack-plant-XXXXXX)"
trap 'cleanup; rm -rf "$plant"' EXIT
chmod 1777 "$plant"
set_up_machine
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# A scan as root and one as nobody, both whole.
scans_whole() {
  sim load --tray chart
  expect_scan "$1-root" 1
  empty_scanner
  sim load --tray chart
  mkdir -p "$root/$1-nobody" && chmod 777 "$root/$1-nobody"
  nobody expect_scan "$1-nobody" 1
  empty_scanner
}
restart() {
  machine stop >/dev/null || fail "$1: stop failed"
  machine start >/dev/null || fail "$1: start failed"
}

# Not a library at all: a service that took it would fail every scan.
for lib in PX4820Ad PX4820HS SkewFix RasterCvrt RasterCllct; do
  as_nobody sh -c "echo planted > '$plant/$lib.so'" || fail "could not plant $lib"
done
(cd "$plant" && restart planted)
scans_whole planted

sections() { ls -d /dev/shm/platform-sections-* 2>/dev/null | while read -r d; do
  [ "$(readlink "$d.table" 2>/dev/null)" = "$root/run/objects.tbl" ] && echo "$d"; done; }
targets=("$root/run")
while read -r d; do [ -n "$d" ] && targets+=("$d"); done < <(sections)
mapfile -t files < <(find "${targets[@]}" -mindepth 1 \( -type f -o -type s \) 2>/dev/null)
[ "${#files[@]}" -gt 3 ] || fail "too few files to try: ${files[*]}"
for f in "${files[@]}"; do
  as_nobody rm -f "$f" 2>/dev/null && fail "nobody removed $f"
  as_nobody mv "$f" "$f.moved" 2>/dev/null && fail "nobody renamed $f"
  # Sockets take connections from all, and a section whose descriptor lets
  # every account write has a file every account may write; nothing else.
  case "$f" in /dev/shm/*) [ "$(( 0$(stat -c %a "$f") & 2 ))" -ne 0 ] && continue ;; esac
  [ -f "$f" ] && as_nobody sh -c "printf x >> '$f'" 2>/dev/null && fail "nobody wrote to $f"
  [ -f "$f" ] && as_nobody truncate -s 0 "$f" 2>/dev/null && fail "nobody cut $f short"
done
for d in "${targets[@]}"; do
  as_nobody mv "$d" "$d.moved" 2>/dev/null && fail "nobody renamed $d"
done
scans_whole untouched

as_nobody dd if=/dev/zero of="$root/run/objects.tbl" bs=8192 count=1 conv=notrunc status=none 2>/dev/null \
  && fail "nobody wrote over the object table"
scans_whole untouched-table

# The table written over from its start, then cut short, by root's own side
# (only root can): each time root's next start finds it, says so, and the
# scans are whole.
dd if=/dev/zero of="$root/run/objects.tbl" bs=8192 count=1 conv=notrunc status=none \
  || fail "could not write over the table"
restart zeroed
scans_whole zeroed
# Cut short while the machine is stopped: a process that has the table
# mapped faults on pages cut off under it, which no program can help.
machine stop >/dev/null || fail "truncated: stop failed"
truncate -s 4096 "$root/run/objects.tbl" || fail "could not cut the table short"
machine start >/dev/null || fail "truncated: start failed"
scans_whole truncated
[ "$(stat -c %s "$root/run/objects.tbl")" -gt 4096 ] || fail "the table stayed cut short"

finish account_boundary_test
