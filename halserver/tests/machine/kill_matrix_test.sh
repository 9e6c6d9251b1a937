#!/usr/bin/env bash
# Kills during a real-time whole-stack scan: the HAL service, the
# multi-scanner service, the service control manager and the simulated
# scanner's daemon (the scanner unplugged), each killed with SIGKILL at the
# start of a page, in the middle of a page and between two sheets. Every
# sheet the killed scan fed is then written or reported: a sheet the kill
# left in the paper path stops the next job, which says so and feeds
# nothing. After that a user does no more than on a real scanner (takes a
# jammed sheet out through the cover, plugs an unplugged scanner back in)
# and the next scan is whole. Every wait is for a state the simulator or the process table
# shows.
#
#   kill_matrix_test.sh BIN_DIR
set -uo pipefail
bin="$1"
serial=KILLMX01
. "$(dirname "$0")/../../../standins/frontend/tests/stack_test_lib.sh"
# A test killed by its runner still takes its machine down.
trap 'exit 143' TERM INT HUP
set_up_machine

status_line() { "$bin/scannersim" status --serial "$serial" 2>/dev/null | head -1; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
# wait_for LIMIT_S COMMAND...: polls COMMAND until it holds; false when it
# never does within the limit (a failure, never a pass). The sanitizer runs
# stretch the limit as they stretch every other.
wait_for() {
  local limit=$(($1 * ${SCANNER_TEST_TIMEOUT_SCALE:-1})) start=$SECONDS; shift
  until "$@"; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.02
  done
}
# The process of this machine root that runs PROGRAM: services are
# installed under the root, daemons carry the root in their environment.
pid_of() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    [ "$(basename "$exe")" = "$1" ] || continue
    case "$exe" in "$root"/*) echo "${p#/proc/}"; return 0 ;; esac
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -xF "PLATFORM_ROOT=$root" >/dev/null || continue
    [ "$1" != scannersim ] || tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep "attach.*$serial" >/dev/null || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}
# What the machine showed: its services, and the last lines of the event
# log and of the HAL service's log of the services it started.
machine_state() {
  echo "machine status: $(machine status 2>&1 | sed "/^layout:/,/^scanners:/d")"
  echo "event log: $(tail -n 8 "$root/drive_c/Windows/Logs/EventLog.txt" 2>&1)"
  echo "service starts: $(tail -n 8 "$root/drive_c/Log/CoInstaller.log" 2>&1)"
}
program_of() {
  case "$1" in
    hal) echo PX4820HS_0000_0.BIN ;;
    multiscanner) echo PX4820MultiScanner ;;
    scm) echo scmd ;;
    simulator) echo scannersim ;;
  esac
}

# The kill points, each a state of the simulated scanner during the scan
# of two sheets; pages0 and output0 are the page and output tray counts
# before the scan (the simulator counts from its start). In the middle of
# the first page the scanner holds its image data (after about a third of a
# letter page at 100 dpi) until the kill is done, so the point lasts for as
# long as the test needs it.
kMidPageLines=800
page_started() { local s; s="$(status_line)"; [ "$(field pages "$s")" -gt "$pages0" ]; }
mid_page() { [ "$(field held "$(status_line)")" = yes ]; }
between_sheets() { local s; s="$(status_line)"; [ "$(field output "$s")" -gt "$output0" ]; }

# A scan of two sheets in the background, killed at the point; the scan
# must end (in whatever way) once its peer is gone.
kill_at() {
  local victim="$1" point="$2" name="$3" pid spid
  local before
  before="$(status_line)"
  pages0="$(field pages "$before")" output0="$(field output "$before")"
  [ "$point" != mid_page ] || sim fault hold-mid-page "$kMidPageLines"
  # The victim runs before the scan (the services since the machine started
  # or since the last recovery): it is looked up first, since reading the
  # process table takes seconds on a loaded machine and the kill would come
  # well past its point.
  pid="$(pid_of "$(program_of "$victim")")" || pid=""
  "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/$name" --mode gray --dpi 100 \
    >"$root/$name.log" 2>&1 &
  spid=$!
  if ! wait_for 60 "$point"; then
    fail "$name: the scan never reached the point: $(status_line); $(cat "$root/$name.log")"
  fi
  [ -n "$pid" ] || pid="$(pid_of "$(program_of "$victim")")" || fail "$name: no $victim process; $(machine_state)"
  [ -z "${pid:-}" ] || kill -KILL "$pid"
  # A scanner that outlived the kill gives out the rest of the page.
  [ "$point" != mid_page ] || [ "$victim" = simulator ] || sim fault hold-mid-page 0 || fail "$name: the hold was not lifted"
  wait "$spid"
}

# Every sheet the killed scan fed is written or told: the killed scan itself
# names each sheet it took from the tray and did not write, with where to
# look for it ("sheet N was being scanned", "sheet N may have been fed", or
# "sheet M may have been fed ..., and so may the sheets after it" for an M
# up to N), and the next job, with the paper left as the kill left it, says
# that a sheet is in the paper path and feeds nothing, whenever the scanner
# holds one there. A scanner whose daemon died comes back empty, as after a
# power cycle, and is not counted.
accounted_for() {
  local name="$1" s tray path output paper_now fed k from
  s="$(status_line)"
  tray="$(field tray "$s")" path="$(field path "$s")" output="$(field output "$s")"
  if [ "$path" -gt 0 ]; then
    "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/$name-next" --mode gray --dpi 100 \
      >"$root/$name-next.log" 2>&1 && fail "$name: the next job ran over the sheet in the path: $(cat "$root/$name-next.log")"
    grep -q "paper path\|jam" "$root/$name-next.log" || fail "$name: the next job does not say where the paper is: $(cat "$root/$name-next.log")"
    paper_now="$(status_line)"
    [ "$(field tray "$paper_now") $(field path "$paper_now") $(field output "$paper_now")" = "$tray $path $output" ] ||
      fail "$name: the next job moved paper: $s, then $paper_now"
  fi
  fed=$((2 - tray))
  from="$(sed -n 's/.*sheet \([0-9]*\) may have been fed before the scan stopped, and so may the sheets after it.*/\1/p' \
    "$root/$name.log" | sort -n | head -1)"
  for ((k = 1; k <= fed; k++)); do
    [ -e "$(printf '%s/%s/sheet-%03d-front.png' "$root" "$name" "$k")" ] && continue
    grep -Eq "sheet $k (was being scanned|is not written|may have been fed)" "$root/$name.log" && continue
    [ -n "$from" ] && [ "$k" -ge "$from" ] && continue
    fail "$name: sheet $k of the $fed fed is neither written nor named by the scan (path=$path output=$output): $(cat "$root/$name.log")"
  done
}

# What a user does afterwards: plugs a scanner whose daemon died back in,
# takes any sheet left in the paper path out through the cover, and puts a
# fresh sheet into an emptied tray.
# A sheet past every sensor is known to be gone only from the cover having
# been open: the user keeps it open until the scanner has seen it so (the
# scanner's note of the sheet in the machine root is gone). A scanner
# unplugged during a sheet cannot tell that its path was emptied while it
# was off either: plugged back in, it reports the sheet it moved until its
# cover has been open, as the jam words ask.
note_gone() { [ ! -e "$root/drive_c/ProgramData/Lumeran/PX4820/PaperPath/$serial.txt" ]; }
user_recovers() {
  local victim="$1"
  if [ "$victim" = simulator ]; then
    machine detach-scanner --serial "$serial" >/dev/null 2>&1
    machine attach-scanner --serial "$serial" >/dev/null || fail "attach again failed"
  fi
  if [ "$(field path "$(status_line)")" -gt 0 ] || ! note_gone; then
    sim cover open
    wait_for 30 note_gone || fail "the open cover is never seen: the note of the sheet is still there"
  fi
  empty_scanner
  sim load --tray chart
  # The checks that follow need no pacing.
  sim realtime off
}

for victim in hal multiscanner scm simulator; do
  for point in page_started mid_page between_sheets; do
    name="$victim-$point"
    # KILL_CASES (a regular expression) picks cases when a run looks at a few.
    [[ "$name" =~ ${KILL_CASES:-.} ]] || continue
    empty_scanner
    sim realtime on
    sim load --tray chart chart
    kill_at "$victim" "$point" "$name"
    # A scan that lost its scanner mid-page says why: scanner services that
    # ended are not a scanner that was unplugged, nor the other way round.
    if [ "$point" = mid_page ]; then
      case "$victim" in
        multiscanner | scm)
          grep -q "the scanner services stopped during the scan (device error 0x8000" "$root/$name.log" ||
            fail "$name: the scan does not say the services stopped: $(cat "$root/$name.log")" ;;
        simulator)
          ! grep -q "scanner services stopped" "$root/$name.log" ||
            fail "$name: an unplugged scanner is told as stopped services: $(cat "$root/$name.log")" ;;
      esac
    fi
    [ "$victim" = simulator ] || {
      # With the services' manager gone, scanstack says to start the
      # machine's services, and the user does.
      [ "$victim" != scm ] || machine start >/dev/null || fail "machine start after the manager died failed"
      accounted_for "$name"
    }
    user_recovers "$victim"
    expect_scan "$name-after" 1 --mode gray --dpi 100
    # The scanner is whole again, not merely once: the engine-level front-end
    # gets its sheet too.
    sim load --tray chart
    "$bin/scancli" --root "$root" --serial "$serial" --out "$root/$name-engine" --mode gray --dpi 100 \
      >"$root/$name-engine.log" 2>&1 || fail "$name: scancli after the kill: $(cat "$root/$name-engine.log")"
  done
done

finish "kill matrix"
