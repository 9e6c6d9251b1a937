# Another account on the machine (nobody) takes a shared lock with flock on
# every file of the machine root it can open, as a user can on any file he
# may read: root's machine still stops, starts and scans, and nobody's own
# scan still works.
new_machine SCN0002 chart
holders=()
trap 'for p in "${holders[@]}"; do kill "$p" 2>/dev/null; done; take_down' EXIT
for f in "$root"/registry* "$root"/run/*.tbl "$root"/run/*.lock "$root"/run/devbus/*; do
  [ -f "$f" ] || continue
  # One process that opens, locks and then sleeps in place, so that killing it ends all of it.
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash -c 'exec 9<"$1" && flock -s -n 9 && exec sleep infinity' holder "$f" 2>/dev/null &
  holders+=("$!")
done
run stop 0 60 "$bin/machine" --root "$root" stop
run start 0 60 "$bin/machine" --root "$root" start
run scan 0 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/scans"
expect_files "$root/scans" '*.[jp][pn]g' 1
run load 0 30 "$bin/scannersim" load --tray chart --serial SCN0002
mkdir -p "$root/nobody" && chmod 777 "$root/nobody"
run nobody-scan 0 120 setpriv --reuid=nobody --regid=nogroup --clear-groups env PLATFORM_ROOT="$root" \
  "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$root/nobody"
expect_files "$root/nobody" '*.[jp][pn]g' 1
