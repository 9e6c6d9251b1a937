# Ctrl-C (SIGINT) and SIGTERM stop scanstack at a few points of a job, with
# the scanner pacing its data as a real one does: while the scanner is being
# reached (no sheet is fed), in the middle of a page, and once the page of a
# long sheet that is the last in the tray has been read (where the job once
# waited 5 minutes for a sheet that was not there). The
# program ends with 128 plus the signal's number. The limit is the waits that
# lie on the path: the page under way (the HAL server reads a page per call
# and the modules look for a stop between calls), the adapter's cancel
# (1000 ms before it stops the page and 1000 ms before it ends the job), and
# a second more.
new_machine STOP01
scannersim realtime --serial STOP01 on >/dev/null

now_ms() { echo $(($(date +%s%N) / 1000000)); }
scanning() { [ "$(sim_field STOP01 scanning)" = yes ]; }
not_scanning() { [ "$(sim_field STOP01 scanning)" = no ]; }

# stop_at NAME WHEN SIGNAL WANT LIMIT_S [SHEETS...]: loads SHEETS, starts a
# scan, sends SIGNAL at once (WHEN "start"), once the scanner scans (WHEN
# "page") or once it has stopped scanning the sheet (WHEN "after_page"), and
# checks that scanstack ends with WANT within LIMIT_S of it. After the page a
# job may also have ended by itself (0) before the signal came.
stop_at() {
  local name="$1" when="$2" sig="$3" want="$4" limit=$(($5 * scale)) pid code=0 sent; shift 5
  # shellcheck disable=SC2068
  [ $# -eq 0 ] || scannersim load --serial STOP01 --tray $@ >/dev/null
  "$bin/scanstack" --root "$root" --scanner STOP01 --out "$root/$name" --mode gray --dpi 100 \
    >"$root/$name.out" 2>"$root/$name.err" &
  pid=$!
  if [ "$when" != start ] && ! wait_until 60 scanning; then
    fail "$name: the scanner never started scanning"
  fi
  if [ "$when" = after_page ] && ! wait_until 30 not_scanning; then
    fail "$name: the scanner never ended the page"
  fi
  sent=$(now_ms)
  kill -"$sig" "$pid" 2>/dev/null
  ( sleep "$limit"; kill -KILL "$pid" 2>/dev/null ) &
  local watchdog=$!
  wait "$pid" || code=$?
  local took=$(($(now_ms) - sent))
  kill "$watchdog" 2>/dev/null; wait "$watchdog" 2>/dev/null
  last="$name"
  if [ "$code" -eq 137 ]; then
    fail "$name: SIG$sig not honoured within $limit s"
  elif [ "$code" -ne "$want" ] && ! { [ "$when" = after_page ] && [ "$code" -eq 0 ]; }; then
    fail "$name: exit code $code after SIG$sig, wanted $want: $(head -c 2000 "$root/$name.err")"
  fi
  echo "$name: SIG$sig honoured in $took ms" >&2
}

# Nothing fed while the scanner was being reached: the chart stays in the
# tray for the next case.
stop_at connecting start TERM 143 5 chart
[ "$(sim_field STOP01 path)" = 0 ] && [ "$(sim_field STOP01 tray)" = 1 ] ||
  fail "connecting: a sheet was fed after the stop: $(scannersim status --serial STOP01 | head -1)"

stop_at mid_page page INT 130 12
says "cancelled"
# Whatever the stop left in the paper path is taken out by hand.
scannersim cover --serial STOP01 open >/dev/null
scannersim clear --serial STOP01 >/dev/null
scannersim cover --serial STOP01 close >/dev/null

stop_at last_long_sheet after_page TERM 143 12 chart:legal
[ "$(sim_field STOP01 path)" = 0 ] || fail "last_long_sheet: the sheet stayed in the paper path"
