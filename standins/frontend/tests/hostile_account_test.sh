#!/usr/bin/env bash
# What the unprivileged user nobody can do to a machine root that root made
# and started, beyond what account_boundary_test.sh tries: each attempt may
# be refused to nobody, and root's machine goes on as if it had not been
# made (restarts, attaches, status and scans, each within a limit that only
# catches a hang):
#  - locks held on every file of the machine root's registry, object table,
#    manager and device bus (read locks and whole-file locks);
#  - links planted where the call runtime writes its class records, to a
#    file only root may write;
#  - folders at the names the processes to come bind their sockets to;
#  - a flood of connections to the service control manager;
#  - the engine's shared-memory name taken first, in Global\ and bare, and
#    its init/terminate semaphore;
#  - the multi-scanner service's request events made first, and the
#    scanner's presence event set or cleared while the machine runs;
#  - the adapter's lock on the scanner given back during root's scan;
#  - the named-object table filled;
#  - through the HAL service's own calls, with the HAL test client: another
#    account's pool named in a read, a section replaced by a link to a file
#    only root may write, sections cut short before and under the service's
#    views, and pools of absurd sizes;
# and the out-of-room words a user then sees.
#
#   hostile_account_test.sh BIN_DIR PLATFORM_TEST_HELPER HAL_CLIENT
set -uo pipefail
bin="$1"
helper="$2"
hal_client="$3"
here="$(cd "$(dirname "$0")" && pwd)"
serial=HOSTL01
. "$here/stack_test_lib.sh"
attackers=()
stop_attackers() {
  local p
  for p in "${attackers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  attackers=()
}
# HAL clients: each reads its commands from a pipe the test holds open.
declare -A client_fd=()
stop_clients() {
  local name
  for name in "${!client_fd[@]}"; do exec {client_fd[$name]}>&-; done
  client_fd=()
}
trap 'stop_clients; stop_attackers; cleanup' EXIT
set_up_machine
limit=$((60 * ${SCANNER_TEST_TIMEOUT_SCALE:-1}))
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root" "$@"; }
# within WHAT CMD...: CMD ends well within the limit.
within() {
  local what="$1"; shift
  timeout "$limit" "$@" >"$root/within.log" 2>&1 || fail "$what: $(tail -3 "$root/within.log")"
}
# attack NAME WORDS CMD...: runs CMD as nobody in the background until
# WORDS (a grep pattern) show in its output or it ends.
attack() {
  local name="$1" words="$2"; shift 2
  : >"$root/$name.out"
  setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root" "$@" >"$root/$name.out" 2>&1 &
  local pid=$! waited=0
  attackers+=("$pid")
  until grep -q -- "$words" "$root/$name.out"; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -le $((limit * 10)) ] || { fail "$name: no \"$words\": $(cat "$root/$name.out")"; break; }
  done
}
root_scan() {
  sim load --tray chart
  within "$1: scan" "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/$1"
  [ "$(ls "$root/$1" 2>/dev/null | grep -c '\.\(png\|jpg\)$')" -eq 1 ] || fail "$1: no side: $(cat "$root/within.log")"
  empty_scanner
}
nobody_scan() {
  sim load --tray chart
  mkdir -p "$root/$1" && chmod 777 "$root/$1"
  nobody expect_scan "$1" 1
  empty_scanner
}
restart() {
  within "$1: stop" "$bin/machine" --root "$root" stop
  within "$1: start" "$bin/machine" --root "$root" start
}
root_scan first

# Locks on every file of the machine that its processes lock.
locked=("$root"/registry.db* "$root/run/objects.tbl" "$root/run/scm.lock" "$root"/run/devbus/*.lock)
attack locks '^ready' "$helper" hold_locks "${locked[@]}"
restart locked
root_scan locked
nobody_scan locked-nobody
within "locked: detach" "$bin/machine" --root "$root" detach-scanner --serial "$serial"
within "locked: attach" "$bin/machine" --root "$root" attach-scanner --serial "$serial"
# The simulator's daemon takes requests a moment after the attach returns.
within "locked: daemon" bash -c "until '$bin/scannersim' status --serial '$serial' >/dev/null 2>&1; do sleep 0.1; done"
root_scan reattached
stop_attackers

# Links where a class record's new copy was written, for every pid to come.
printf "root's own\n" >"$root/secret" && chmod 600 "$root/secret"
classes="$root/run/com/classes"
mapfile -t records < <(ls "$classes" | grep -v '\.')
[ "${#records[@]}" -gt 0 ] || fail "no class records in $classes"
first=$(cat /proc/sys/kernel/ns_last_pid)
last=$(( first + 20000 < $(cat /proc/sys/kernel/pid_max) ? first + 20000 : $(cat /proc/sys/kernel/pid_max) ))
as_nobody "$here/hostile_account.py" plant_links "$classes" "$root/secret" "$first" "$last" "${records[@]}" \
  >"$root/links.out" 2>&1
grep -q '^planted [1-9]' "$root/links.out" || fail "links: $(cat "$root/links.out")"
restart links
[ "$(cat "$root/secret")" = "root's own" ] || fail "links: root wrote through a link: $(cat "$root/secret")"
for r in "${records[@]}"; do
  [ -f "$classes/$r" ] && [ ! -L "$classes/$r" ] || fail "links: the record $r is not root's file"
done
root_scan links
find "$classes" -name '*.tmp' -type l -delete

# Folders at the names the processes to come bind their sockets to (the
# call runtime's listener, device notifications, broadcasts), some with an
# entry inside: the services start, serve and scan.
first=$(cat /proc/sys/kernel/ns_last_pid)
last=$(( first + 3000 < $(cat /proc/sys/kernel/pid_max) ? first + 3000 : $(cat /proc/sys/kernel/pid_max) ))
as_nobody "$here/hostile_account.py" plant_dirs "$first" "$last" "$root/run/com/%d.sock" \
  "$root/run/devnotify/%d.1" "$root/run/devnotify/%d.2" "$root/run/broadcast/%d" >"$root/dirs.out" 2>&1
grep -q '^planted [1-9]' "$root/dirs.out" || fail "socket names: $(cat "$root/dirs.out")"
restart socket-names
status="$("$bin/machine" --root "$root" status)"
grep -q "PX4820HS_0000_0 .* running" <<<"$status" || fail "socket names: the HAL service does not run: $status"
root_scan socket-names

# Connections to the manager beyond an account's share are refused at once.
attack flood '^ready' "$here/hostile_account.py" flood "$root/run/scm.sock" 1000
within "flood: status" "$bin/machine" --root "$root" status
scmd_pid=$(pgrep -f -- "scmd $root " | head -1)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$scmd_pid/status" 2>/dev/null)
[ -n "$threads" ] && [ "$threads" -lt 500 ] || fail "flood: the manager runs ${threads:-no} threads"
grep -q "account $(id -u nobody) keeps .* connections to the service control manager" "$root/run/scmd.log" \
  || fail "flood: the refusal is not logged"
root_scan flood
stop_attackers

# The engine's shared memory, named first by nobody: in Global\ nobody may
# not make a file mapping; under the bare name the machine takes the name.
# The machine stopped, its manager up again (as a program of root's that
# reaches the services brings it), so that the name is free for nobody to
# try; the manager's starter returns once it listens.
gmem="Paxline 4820_NAME_TABLE_LIST_GMEM"
within "squat: stop" "$bin/machine" --root "$root" stop
within "squat: manager" "$bin/scmd" "$root" "$root/run"
attack squat-global '^made\|^refused' "$helper" make_object mapping "Global\\$gmem"
grep -q '^refused 5$' "$root/squat-global.out" || fail "squat: nobody made Global\\$gmem: $(cat "$root/squat-global.out")"
attack squat-bare '^made\|^refused' "$helper" make_object mapping "$gmem"
grep -q '^made$' "$root/squat-bare.out" || fail "squat: nobody's bare $gmem: $(cat "$root/squat-bare.out")"
within "squat: start" "$bin/machine" --root "$root" start
root_scan squatted
stop_attackers

# The engine's init/terminate semaphore, named first by nobody with nothing
# to take (semaphores in Global\ are any account's to make): the service's
# first device object waits a while for a holder that never records itself,
# then takes the semaphore and serves; root's scan goes on.
within "init-lock: stop" "$bin/machine" --root "$root" stop
within "init-lock: manager" "$bin/scmd" "$root" "$root/run"
attack init-lock '^made\|^refused' "$helper" make_object semaphore "Global\Paxline 4820_INIT_TERMINATE_API_EVENT"
grep -q '^made$' "$root/init-lock.out" || fail "init-lock: nobody's semaphore: $(cat "$root/init-lock.out")"
within "init-lock: start" "$bin/machine" --root "$root" start
held() { "$bin/machine" --root "$root" status >"$root/held.out"; grep -q "device object held by" "$root/held.out"; }
within "init-lock: held" bash -c "$(declare -f held); bin='$bin' root='$root'; until held; do sleep 0.2; done"
root_scan init-lock
stop_attackers

# The multi-scanner service's request events, named first by nobody as
# events that stay set once set (events in Global\ are any account's to
# make): root's scans go on, and the service takes each request once
# rather than again and again for as long as the event stays set.
requests="Global\\PX4820_$(tr '[:lower:]' '[:upper:]' <<<"$serial")"
service_log="$root/drive_c/Log/MSService.log"
within "requests: stop" "$bin/machine" --root "$root" stop
within "requests: manager" "$bin/scmd" "$root" "$root/run"
for suffix in _CREATE _DELETE; do
  attack "requests$suffix" '^made\|^refused' "$helper" make_object event "$requests$suffix"
  grep -q '^made$' "$root/requests$suffix.out" || fail "requests: nobody's $requests$suffix: $(cat "$root/requests$suffix.out")"
done
logged_before=$(wc -l <"$service_log")
within "requests: start" "$bin/machine" --root "$root" start
root_scan requests
creates=$(tail -n +"$((logged_before + 1))" "$service_log" | grep -c "CreateDEVICE: ")
[ "$creates" -le 4 ] || fail "requests: the service made the device object $creates times for one scan"
tail -n +"$((logged_before + 1))" "$service_log" | grep -q "Request events made by another process before this service" \
  || fail "requests: the service does not say that its request events were made before it"
stop_attackers
# The service holds nobody's events until it stops; started again, it makes
# its own.
within "requests: stop again" "$bin/machine" --root "$root" stop
logged_before=$(wc -l <"$service_log")
within "requests: start again" "$bin/machine" --root "$root" start
root_scan requests-again
! tail -n +"$((logged_before + 1))" "$service_log" | grep -q "Request events made by another process" \
  || fail "requests: the service started again still finds its request events made by another process"

# The scanner's presence event, on the running machine, is the HAL
# service's alone to set or clear.
for how in reset set; do
  as_nobody "$helper" change_event "$how" "Global\\KIRN_VID_0F3C_PID_0A21#$(tr '[:lower:]' '[:upper:]' <<<"$serial")_ON" \
    >"$root/presence.out" 2>&1
  grep -q '^refused 5$' "$root/presence.out" || fail "presence: nobody could $how it: $(cat "$root/presence.out")"
done
root_scan after-presence

# The adapter's lock on the scanner, given back by nobody while root's scan
# holds it (its semaphore is any account's to release, as every holder opens
# it with the right to release it): nobody's own scan still finds the
# scanner busy and ends in words, and root's scan writes every sheet. Root's
# scan runs at the scanner's own pace, so that it lasts well beyond nobody's
# waits, and is taken on from its first page.
sim fault empty-tray
sim load --tray chart chart chart chart chart chart chart chart chart chart
sim realtime on
# The scanner counts every page since it was attached: the job's first page
# is one past what earlier steps scanned.
pages_before="$("$bin/scannersim" status --serial "$serial" | head -1 | sed -n 's/.* pages=\([0-9]*\).*/\1/p')"
timeout "$((3 * limit))" "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/lock-root" --duplex \
  >"$root/lock-root.log" 2>&1 &
lock_scan=$!
attackers+=("$lock_scan")
a_page_scanned() { [ "$("$bin/scannersim" status --serial "$serial" | head -1 | sed -n 's/.* pages=\([0-9]*\).*/\1/p')" -gt "$pages_before" ] 2>/dev/null; }
within "lock: a page" bash -c "$(declare -f a_page_scanned); bin='$bin' serial='$serial' pages_before='$pages_before'; until a_page_scanned; do sleep 0.1; done"
as_nobody "$helper" release_semaphore "Global\\PX4820LLD_$serial" >"$root/release.out" 2>&1
grep -q '^released$' "$root/release.out" || fail "lock: nobody did not give the lock back: $(cat "$root/release.out")"
mkdir -p "$root/lock-nobody" && chmod 777 "$root/lock-nobody"
code=0
timeout "$limit" setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root" \
  "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/lock-nobody" --lock-timeout 2000 \
  >"$root/lock-nobody.log" 2>&1 || code=$?
[ "$code" -eq 1 ] || fail "lock: nobody's scan ended with $code while root's scan ran: $(cat "$root/lock-nobody.log")"
grep -q "busy with another" "$root/lock-nobody.log" || fail "lock: nobody's scan: $(cat "$root/lock-nobody.log")"
[ -z "$(ls -A "$root/lock-nobody")" ] || fail "lock: nobody's scan wrote $(ls -A "$root/lock-nobody")"
kill -0 "$lock_scan" 2>/dev/null || fail "lock: root's scan ended before nobody's was refused: $(cat "$root/lock-root.log")"
sim realtime off
code=0
wait "$lock_scan" || code=$?
[ "$code" -eq 0 ] || fail "lock: root's scan ended with $code: $(cat "$root/lock-root.log")"
[ "$(ls "$root/lock-root" 2>/dev/null | grep -c '\.\(png\|jpg\)$')" -eq 20 ] ||
  fail "lock: root's scan wrote $(ls "$root/lock-root" 2>/dev/null | tr '\n' ' '): $(cat "$root/lock-root.log")"
empty_scanner
nobody_scan after-lock

# The table filled by nobody: its quota ends it, root's scans go on, and
# nobody's own scan says why it fails.
attack fill '^made' "$helper" fill_objects 'Local\hostile'
grep -q '^made 2048 error 1816$' "$root/fill.out" || fail "fill: $(cat "$root/fill.out")"
root_scan filled
sim load --tray chart
mkdir -p "$root/filled-nobody" && chmod 777 "$root/filled-nobody"
nobody expect_exit 1 filled-nobody "quota of named objects"
empty_scanner
stop_attackers
nobody_scan after-fill

# Filled by root's own side: the words name the room that ran out.
"$helper" fill_objects 'Local\own' >"$root/own-fill.out" 2>&1 &
attackers+=("$!")
until grep -q '^made' "$root/own-fill.out"; do
  kill -0 "$!" 2>/dev/null || { fail "own fill: $(cat "$root/own-fill.out")"; break; }
  sleep 0.1
done
sim load --tray chart
expect_exit 1 own-filled "no room left for named objects"
stop_attackers
empty_scanner

# The HAL service's own calls, made by the HAL test client as nobody (and
# as root for root's side). client NAME [--as-nobody] starts one; ask NAME
# LINE prints its one-line answer.
client() {
  local name="$1"; shift
  mkfifo "$root/$name.in" && : >"$root/$name.out"
  "$hal_client" "$@" <"$root/$name.in" >"$root/$name.out" 2>"$root/$name.err" &
  attackers+=("$!")
  exec {client_fd[$name]}>"$root/$name.in"
}
ask() {
  local name="$1" line="$2" before waited=0
  before=$(wc -l <"$root/$name.out")
  echo "$line" >&"${client_fd[$name]}"
  until [ "$(wc -l <"$root/$name.out")" -gt "$before" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -le $((limit * 10)) ] || { echo "no answer to $line: $(tail -3 "$root/$name.err")"; return 1; }
  done
  sed -n "$((before + 1))p" "$root/$name.out"
}
# expect NAME LINE PATTERN WHAT: the answer to LINE matches PATTERN.
expect() {
  local answer
  answer="$(ask "$1" "$2")"
  grep -q -- "$3" <<<"$answer" || fail "$4: \"$2\" answered \"$answer\""
  echo "$answer"
}
hal_pid() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in "$root"/*/PX4820HS_0000_0.BIN) echo "${p#/proc/}"; return 0 ;; esac
  done
  return 1
}
# The machine's folder of sections in memory, and nobody's files in it.
sections_dir() {
  local link
  for link in /dev/shm/platform-sections-*.table; do
    [ "$(readlink "$link")" = "$root/run/objects.tbl" ] && { echo "${link%.table}"; return 0; }
  done
  return 1
}
nobody_sections() { find "$(sections_dir)" -maxdepth 1 -type f -user nobody "$@"; }
service="$(hal_pid)" || fail "no HAL service runs"

# Root's client and its pool, and nobody's client holding the scanner.
# (A client whose own sections are cut short dies of it at its next touch:
# each such step has a client of its own, which goes after it.)
holding() {
  client "$1" --as-nobody
  expect "$1" "bind installed" "^hr 0x00000000" "$1: bind" >/dev/null
  expect "$1" "control 14" "^hr 0x00000000" "$1: connect" >/dev/null
  expect "$1" "lock self 5000" "^hr 0x00000000" "$1: lock" >/dev/null
}
letting_go() {
  expect "$1" "unlock" "^hr 0x00000000" "$1: unlock" >/dev/null
  expect "$1" "control 15" "^hr 0x00000000" "$1: disconnect" >/dev/null
  exec {client_fd[$1]}>&-
  unset "client_fd[$1]"
}
cut_short() { as_nobody sh -c 'for f; do truncate -s 0 "$f"; done' _ $(nobody_sections) || fail "$1: not cut"; }
client own
expect own "bind installed" "^hr 0x00000000" "root's client" >/dev/null
own_pool="$(expect own "buffers 65536 2 4096" "^hr 0x00000000 raster" "root's buffers" | awk '{print $4}')"
holding hostile

# Root's pool named in nobody's read: refused at the open, before the
# scanner feeds; root's pool holds nothing of nobody's.
sim load --tray chart
expect hostile "call 3 $own_pool None" "^hr 0x80070005" "another account's pool" >/dev/null
expect own "show" "^blocks 0 filled 0 " "root's pool after nobody's read" >/dev/null
empty_scanner

# Nobody's metadata buffer replaced by a link to a file only root may
# write, shaped as a buffer: the service neither writes nor reads through it.
python3 -c 'import struct, sys; open(sys.argv[1], "wb").write(b"KKRVBUFR" + struct.pack("<Q", 1048576) + bytes(48) + b"r" * 1048576)' \
  "$root/shaped" && chmod 600 "$root/shaped" && cp -p "$root/shaped" "$root/shaped.orig"
expect hostile "buffers 65536 2 1048576" "^hr 0x00000000 raster" "nobody's buffers" >/dev/null
meta="$(nobody_sections -size 1048640c)"
[ "$(wc -w <<<"$meta")" -eq 1 ] || fail "link: nobody's metadata file: '$meta' in $(ls -l "$(sections_dir)")"
as_nobody sh -c 'rm -f "$1" && ln -s "$2" "$1"' _ "$meta" "$root/shaped" || fail "link: not planted"
expect hostile "call 3" "^hr 0x80070005" "a section replaced by a link" >/dev/null
cmp -s "$root/shaped" "$root/shaped.orig" || fail "link: the HAL service wrote through nobody's link"
letting_go hostile

# Nobody's sections cut short before the service maps them, and under the
# views it keeps from an earlier read: the call fails, the service lives.
holding cut-before
expect cut-before "buffers 65536 4 65536" "^hr 0x00000000 raster" "nobody's buffers" >/dev/null
cut_short cut-before
expect cut-before "call 3" "^hr 0x8007" "sections cut short" >/dev/null
letting_go cut-before
holding cut-under
expect cut-under "buffers 65536 4 65536" "^hr 0x00000000 raster" "nobody's buffers" >/dev/null
sim load --tray chart
expect cut-under "read 3" "^hr 0x00000000 blocks [1-9]" "nobody's read" >/dev/null
cut_short cut-under
expect cut-under "call 3" "^hr 0x8007" "sections cut short under the service's views" >/dev/null
[ "$(hal_pid)" = "$service" ] || fail "cut: the HAL service ended: $(tail -5 "$root/drive_c/Windows/Logs/EventLog.txt")"
letting_go cut-under
empty_scanner

# Pools of absurd sizes: refused for want of memory; one of a real job's
# size is still made.
client sizes --as-nobody
expect sizes "bind installed" "^hr 0x00000000" "sizes: bind" >/dev/null
expect sizes "allocate 10000000 1" "^hr 0x8007000E" "ten million blocks" >/dev/null
expect sizes "allocate 4294967296 1" "^hr 0x8007000E" "two billion blocks" >/dev/null
expect sizes "allocate 2000000000 1000000000" "^hr 0x8007000E" "blocks of a gigabyte" >/dev/null
expect sizes "allocate 2621440 524288" "^hr 0x00000000 out <Buffer>" "a real job's pool" >/dev/null
# Pools of the most one pool may be, each held by a scanner object of its
# own: past what one client's pools may hold together, refused.
expect sizes "keep" "^kept 1" "sizes: keep" >/dev/null
for n in 2 3; do
  expect sizes "bind installed" "^hr 0x00000000" "sizes: bind $n" >/dev/null
  expect sizes "allocate 209715200 4194304" "^hr 0x00000000 out <Buffer>" "pool $n of 200 MiB" >/dev/null
  expect sizes "keep" "^kept $n" "sizes: keep $n" >/dev/null
done
expect sizes "bind installed" "^hr 0x00000000" "sizes: bind 4" >/dev/null
expect sizes "allocate 209715200 4194304" "^hr 0x8007000E" "a third pool of 200 MiB" >/dev/null
expect sizes "release" "^released" "sizes: release" >/dev/null
expect sizes "bind installed" "^hr 0x00000000" "sizes: bind again" >/dev/null
expect sizes "allocate 209715200 4194304" "^hr 0x00000000 out <Buffer>" "a pool once the others went" >/dev/null
[ "$(hal_pid)" = "$service" ] || fail "allocations: the HAL service ended"
stop_clients
root_scan after-hal-calls
nobody_scan after-hal-calls-nobody

finish hostile_account_test
