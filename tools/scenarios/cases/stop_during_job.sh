# Ctrl-C (SIGINT) and SIGTERM stop scanstack, adapterctl and scancli at a few
# points of a job, with the scanner pacing its data as a real one does:
# while the scanner is being reached (no sheet is fed), as the page starts,
# in the middle of a page, and once the page of a long sheet that is the
# last in the tray has been read (where the job once waited 5 minutes for a
# sheet that was not there). Each program ends with 128 plus the signal's
# number within a second of the signal, plus the waits that lie on its path:
# - while the scanner is being reached, none: the job ends after the step
#   under way, before a sheet is fed;
# - scanstack and adapterctl stop a page through the adapter's cancel, which
#   waits 1000 ms before it stops the page and 1000 ms before it ends the
#   job: 2 s (the read under way holds a quarter inch of paper);
# - as the page starts, the read under way also waits for the start: the
#   engine's 300 ms pause before it pulls the sheet in, and the pull that
#   brings its top to the image sensor;
# - scancli stops the page through the engine's own cancel, which does not
#   wait.
# The limits below leave a second or two more than that, for a machine busy
# with other work: there, ending the program (closing the device through the
# multi-scanner service, taking the stack apart) takes longer. Each case
# prints the time it took.
new_machine STOP01
scannersim realtime --serial STOP01 on >/dev/null

now_ms() { echo $(($(date +%s%N) / 1000000)); }
scanning() { [ "$(sim_field STOP01 scanning)" = yes ]; }
# The scanner holds its data 300 lines into the page (a fault it is given
# for the mid-page case), so that the signal lands there on a busy machine
# too; the hold is lifted as soon as the signal is sent.
held() { [ "$(sim_field STOP01 held)" = yes ]; }
not_scanning() { [ "$(sim_field STOP01 scanning)" = no ]; }

# stop_at NAME TOOL WHEN SIGNAL WANT LIMIT_S [SHEETS...]: loads SHEETS,
# starts a job of TOOL, sends SIGNAL at once (WHEN "start"), once the
# scanner scans (WHEN "page_start"), 300 lines into the page (WHEN
# "mid_page") or once it has stopped scanning the sheet (WHEN
# "after_page"), and checks that the tool ends with WANT within LIMIT_S of
# it. After the page a job may also have ended by itself (0) before the
# signal came.
stop_at() {
  local name="$1" tool="$2" when="$3" sig="$4" want="$5" limit_s="$6" pid code=0 sent; shift 6
  local limit_ms=$((limit_s * 1000 * scale))
  # shellcheck disable=SC2068
  [ $# -eq 0 ] || scannersim load --serial STOP01 --tray $@ >/dev/null
  local job
  case "$tool" in
    scanstack) job=("$bin/scanstack" --root "$root" --scanner STOP01 --out "$root/$name" --mode gray --dpi 100) ;;
    scancli) job=("$bin/scancli" --root "$root" --serial STOP01 --out "$root/$name" --mode gray --dpi 100) ;;
    adapterctl) job=("$bin/adapterctl" read-job "$root/$name") ;;
  esac
  [ "$when" != mid_page ] || scannersim fault --serial STOP01 hold-mid-page 300 >/dev/null
  "${job[@]}" >"$root/$name.out" 2>"$root/$name.err" &
  pid=$!
  if [ "$when" != start ] && ! wait_until 60 scanning; then
    fail "$name: the scanner never started scanning"
  fi
  if [ "$when" = mid_page ] && ! wait_until 30 held; then
    fail "$name: the page was never 300 lines in"
  fi
  if [ "$when" = after_page ] && ! wait_until 30 not_scanning; then
    fail "$name: the scanner never ended the page"
  fi
  sent=$(now_ms)
  kill -"$sig" "$pid" 2>/dev/null
  [ "$when" != mid_page ] || scannersim fault --serial STOP01 hold-mid-page 0 >/dev/null
  # The watchdog ends a program that ignores the stop, well past the limit.
  ( sleep $((limit_s * scale + 10)); kill -KILL "$pid" 2>/dev/null ) &
  local watchdog=$!
  wait "$pid" || code=$?
  local took=$(($(now_ms) - sent))
  kill "$watchdog" 2>/dev/null; wait "$watchdog" 2>/dev/null
  last="$name"
  if [ "$code" -eq 137 ] || [ "$took" -gt "$limit_ms" ]; then
    fail "$name: SIG$sig honoured in $took ms, more than $limit_ms ms"
  elif [ "$code" -ne "$want" ] && ! { [ "$when" = after_page ] && [ "$code" -eq 0 ]; }; then
    fail "$name: exit code $code after SIG$sig, wanted $want: $(head -c 2000 "$root/$name.err")"
  fi
  echo "$name: SIG$sig honoured in $took ms" >&2
}

# clear_path: whatever a stop left in the paper path is taken out by hand.
clear_path() {
  scannersim cover --serial STOP01 open >/dev/null
  scannersim clear --serial STOP01 >/dev/null
  scannersim cover --serial STOP01 close >/dev/null
}

# Nothing fed while the scanner was being reached: the chart stays in the
# tray for the next case.
stop_at connecting scanstack start TERM 143 2 chart
[ "$(sim_field STOP01 path)" = 0 ] && [ "$(sim_field STOP01 tray)" = 1 ] ||
  fail "connecting: a sheet was fed after the stop: $(scannersim status --serial STOP01 | head -1)"

for tool in scanstack adapterctl scancli; do
  for when in page_start mid_page; do
    limit=5
    [ "$tool" = scancli ] && limit=2
    # A batch of two (with the chart the first case left, three); what is
    # left in the tray is emptied for the next case.
    stop_at "$tool-$when" "$tool" "$when" INT 130 "$limit" chart chart
    [ "$tool" = adapterctl ] || says "cancelled|stopped by SIGINT"
    # The sheet the stop carried out unwritten is named.
    [ "$tool" != scanstack ] || says "sheet 1 (was being scanned|may have been fed)"
    scannersim fault --serial STOP01 empty-tray >/dev/null
    clear_path
  done
done

stop_at last_long_sheet scanstack after_page TERM 143 5 chart:legal
[ "$(sim_field STOP01 path)" = 0 ] || fail "last_long_sheet: the sheet stayed in the paper path"
