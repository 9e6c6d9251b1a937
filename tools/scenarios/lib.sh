# Helpers of the user-level scenario suite, sourced by run_case.sh with `bin`
# (the build's program folder) and `case_name` set. Every case gets a machine
# root of its own, taken down and removed however the case ends (kept with
# KEEP_ROOT=1). Every wait is bounded and stretches as the sanitizer runs
# stretch every limit.
scale=${SCANNER_TEST_TIMEOUT_SCALE:-1}
root="$(mktemp -d /tmp/scenario-XXXXXX)"
chmod 755 "$root"
export PLATFORM_ROOT="$root"
failures=0
serials=()
started=()
declare -A started_as
machine() { "$bin/machine" --root "$root" "$@"; }
scannersim() { "$bin/scannersim" "$@"; }
take_down() {
  local s
  [ "${#started[@]}" -eq 0 ] || kill -KILL "${started[@]}" 2>/dev/null
  machine stop >/dev/null 2>&1
  for s in "${serials[@]}"; do machine detach-scanner --serial "$s" >/dev/null 2>&1; done
  [ -n "${KEEP_ROOT:-}" ] || rm -rf "$root"
}
trap take_down EXIT
# A test killed by its runner still takes its machine down.
trap 'exit 143' TERM INT HUP

fail() { echo "FAILED ($case_name): $*" >&2; failures=$((failures + 1)); }
finish() {
  [ "$failures" -eq 0 ] && echo "$case_name: all passed"
  exit "$((failures > 0))"
}

# new_machine SERIAL [SHEETS...]: a machine as the README sets it up: init,
# the scanner attached with SHEETS in its tray, the build installed, the
# services started. A failed step ends the case.
new_machine() {
  local serial="$1"; shift
  serials+=("$serial")
  local step
  for step in "init" "attach-scanner --serial $serial${1:+ --sheets $*}" "install --build $bin" "start"; do
    # shellcheck disable=SC2086
    if ! machine $step >"$root/setup.log" 2>&1; then
      echo "FAILED ($case_name): machine $step: $(cat "$root/setup.log")" >&2
      exit 1
    fi
  done
}

# skew_detection_on: switches skew detection on in the machine's device
# settings file. The services add the defaults the file lacks as they start,
# each time writing the whole file anew, so an edit made while they start
# can be written over: the file is edited with the machine stopped.
skew_detection_on() {
  local settings="$root/drive_c/Users/Public/Documents/Lumeran/Settings/DeviceSettings.set"
  wait_until 60 grep -q '^EnableSkewDetect=0' "$settings" || fail "no skew setting in $settings"
  machine stop >"$root/setup.log" 2>&1 || fail "machine stop: $(cat "$root/setup.log")"
  sed -i 's/^EnableSkewDetect=0/EnableSkewDetect=1/' "$settings"
  machine start >"$root/setup.log" 2>&1 || fail "machine start: $(cat "$root/setup.log")"
}

# run NAME WANT LIMIT_S COMMAND...: runs COMMAND with its output in
# $root/NAME.out and $root/NAME.err and checks that it ends with exit code
# WANT within LIMIT_S seconds (killed and failed when it does not). `last`
# holds NAME for the checks below.
run() {
  local name="$1" want="$2" limit=$(($3 * scale)) code=0; shift 3
  last="$name"
  timeout -s KILL "$limit" "$@" >"$root/$name.out" 2>"$root/$name.err" || code=$?
  if [ "$code" -eq 137 ]; then
    fail "$name: did not end within $limit s: $*"
  elif [ "$code" -ne "$want" ]; then
    fail "$name: exit code $code, wanted $want: $*; stdout: $(head -c 2000 "$root/$name.out"); stderr: $(head -c 2000 "$root/$name.err")"
  fi
}
# start NAME COMMAND...: runs COMMAND in the background with its output in
# $root/NAME.out and $root/NAME.err, for a case that acts while it runs;
# ended NAME WANT LIMIT_S then waits for it as `run` does (WANT may list
# codes, "0|1"; the code it ended with is left in `ended_with`).
start() {
  local name="$1"; shift
  "$@" >"$root/$name.out" 2>"$root/$name.err" &
  started+=("$!")
  started_as[$name]=$!
}
ended() {
  local name="$1" want="$2" limit=$(($3 * scale)) pid="${started_as[$1]}" code=0 begin=$SECONDS
  last="$name"
  while kill -0 "$pid" 2>/dev/null && [ $((SECONDS - begin)) -lt "$limit" ]; do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    fail "$name: did not end within $limit s"
    return
  fi
  wait "$pid" || code=$?
  ended_with=$code
  [[ "$code" =~ ^($want)$ ]] ||
    fail "$name: exit code $code, wanted $want; stdout: $(head -c 2000 "$root/$name.out"); stderr: $(head -c 2000 "$root/$name.err")"
}
# says REGEX [NAME]: the output (stdout and stderr) of the last run, or of
# run NAME, matches the extended REGEX; does_not_say is the opposite.
# grep reads the files itself: a pipe from cat would fail (with pipefail)
# whenever grep has its match and ends while cat still writes.
says() {
  local name="${2:-$last}"
  grep -Eqs -- "$1" "$root/$name.out" "$root/$name.err" ||
    fail "$name: no \"$1\" in: $(cat "$root/$name.out" "$root/$name.err" | head -c 3000)"
}
does_not_say() {
  local name="${2:-$last}"
  ! grep -Eqs -- "$1" "$root/$name.out" "$root/$name.err" ||
    fail "$name: \"$1\" in: $(cat "$root/$name.out" "$root/$name.err" | head -c 3000)"
}
# on_stdout REGEX [NAME]: the same for stdout alone.
on_stdout() {
  local name="${2:-$last}"
  grep -Eq -- "$1" "$root/$name.out" || fail "$name: no \"$1\" on stdout: $(head -c 3000 "$root/$name.out")"
}
# files_in DIR GLOB: how many files in DIR match GLOB.
files_in() { find "$1" -maxdepth 1 -type f -name "$2" 2>/dev/null | wc -l; }
expect_files() {  # expect_files DIR GLOB COUNT
  local n; n="$(files_in "$1" "$2")"
  [ "$n" -eq "$3" ] || fail "$1: $n files matching $2, wanted $3: $(ls -A "$1" 2>/dev/null | tr '\n' ' ')"
}
# sim_field SERIAL FIELD: one field of `scannersim status` (tray, output,
# path, pages, ...).
sim_field() { scannersim status --serial "$1" 2>/dev/null | head -1 | sed -n "s/.* $2=\([^ ]*\).*/\1/p"; }
# expect_paper SERIAL TRAY PATH OUTPUT: the scanner's sheets are where the
# last run should have left them (in the tray, the paper path, the output tray).
# All three from one status line, so that a sheet moving between two reads
# is never seen in two places (or in none).
paper_of() {
  scannersim status --serial "$1" 2>/dev/null | head -1 |
    sed -n 's/.* tray=\([^ ]*\).* path=\([^ ]*\).* output=\([^ ]*\).*/tray=\1 path=\2 output=\3/p'
}
expect_paper() {
  local now
  now="$(paper_of "$1")"
  [ "$now" = "tray=$2 path=$3 output=$4" ] || fail "$last: the scanner holds $now, wanted tray=$2 path=$3 output=$4"
}
# service_pid PROGRAM: the process of this root that runs the installed
# PROGRAM (services run from the root's folders); false when none does.
service_pid() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in "$root"/*/"$1") echo "${p#/proc/}"; return 0 ;; esac
  done
  return 1
}
# wait_until LIMIT_S COMMAND...: polls COMMAND until it holds; false when it
# never does within the limit.
wait_until() {
  local limit=$(($1 * scale)) start=$SECONDS; shift
  until "$@"; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.02
  done
}

# one_line NAME: the run NAME (or the last) wrote exactly one line on stderr.
one_line() {
  local name="${1:-$last}" n
  n="$(wc -l <"$root/$name.err")"
  [ "$n" -eq 1 ] || fail "$name: $n lines on stderr, wanted one: $(head -c 2000 "$root/$name.err")"
}
# quiet_stderr NAME: nothing on stderr.
quiet_stderr() {
  local name="${1:-$last}"
  [ ! -s "$root/$name.err" ] || fail "$name: stderr not empty: $(head -c 2000 "$root/$name.err")"
}
# scmd_runs: whether the service control manager of this root runs (a look,
# nothing is ended or started).
scmd_runs() { pgrep -f -- "/scmd $root( |\$)" >/dev/null; }
# user_bin INSTALL_RUN: the folder of the user-facing programs that suit the
# layout the run INSTALL_RUN of `machine install` chose: the 32-bit build's
# where it installed the plug-ins 32-bit.
user_bin() {
  if grep -q "installing the 32-bit deliverables 32-bit" "$root/$1.out" 2>/dev/null; then
    (cd "$bin/../../i386/bin" && pwd)
  else
    echo "$bin"
  fi
}
# start_bg NAME COMMAND...: `start`, with the pid in bg_pid; stop_bg ends
# every command started so far and waits for each.
start_bg() {
  start "$@"
  bg_pid=${started[-1]}
}
stop_bg() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  started=()
}
# in_file FILE REGEX: whether FILE holds a line matching REGEX (for wait_until).
in_file() { grep -Eq -- "$2" "$1" 2>/dev/null; }
# another_client_scans SERIAL: another client (scanstack, duplex, into
# $root/first) scans what SERIAL's tray holds, in real time so that it lasts;
# returns once a page of it is scanned. other_client_done SIDES: that scan
# ended with exit code 0 and wrote SIDES sides. Ended with the case.
another_client_scans() {
  local serial="$1"
  scannersim realtime --serial "$serial" on >/dev/null
  start_bg first "$bin/scanstack" --root "$root" --scanner "$serial" --out "$root/first" --duplex
  other_client=$bg_pid
  a_page_scanned() { [ "$(sim_field "$serial" pages)" -ge 1 ] 2>/dev/null; }
  wait_until 60 a_page_scanned || fail "the other client never scanned a page: $(cat "$root/first.out" "$root/first.err")"
}
other_client_done() {
  local code=0
  wait "$other_client" || code=$?
  [ "$code" -eq 0 ] || fail "the other client's scan ended with $code: $(cat "$root/first.out" "$root/first.err")"
  expect_files "$root/first" 'sheet-*' "$1"
}
# sheets_told NAME DIR FED SIDES: every one of the FED sheets the job NAME
# took from the tray (numbered from 1 in DIR) is written whole (SIDES files
# sheet-NNN-*) or named in the job's words with where to look for it: "sheet
# N was being scanned", "sheet N is not written", "sheet N may have been
# fed", or "sheet M may have been fed ..., and so may the sheets after it"
# for an M up to N.
sheets_told() {
  local name="$1" dir="$2" fed="$3" sides="$4" k words from files
  words="$(cat "$root/$name.out" "$root/$name.err" 2>/dev/null)"
  from="$(sed -n 's/.*sheet \([0-9]*\) may have been fed before the scan stopped, and so may the sheets after it.*/\1/p' \
    <<<"$words" | sort -n | head -1)"
  for ((k = 1; k <= fed; k++)); do
    files="$(find "$dir" -maxdepth 1 -type f -name "$(printf 'sheet-%03d-*' "$k")" 2>/dev/null | wc -l)"
    [ "$files" -ge "$sides" ] && continue
    grep -Eq "sheet $k (was being scanned|is not written|may have been fed)" <<<"$words" && continue
    [ -n "$from" ] && [ "$k" -ge "$from" ] && continue
    fail "$name: sheet $k left the tray and is neither written ($files of $sides sides) nor named: $words"
  done
}
