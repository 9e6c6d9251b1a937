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
#  - the named-object table filled;
# and the out-of-room words a user then sees.
#
#   hostile_account_test.sh BIN_DIR PLATFORM_TEST_HELPER
set -uo pipefail
bin="$1"
helper="$2"
here="$(cd "$(dirname "$0")" && pwd)"
serial=HOSTL01
. "$here/stack_test_lib.sh"
attackers=()
stop_attackers() {
  local p
  for p in "${attackers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  attackers=()
}
trap 'stop_attackers; cleanup' EXIT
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

finish hostile_account_test
