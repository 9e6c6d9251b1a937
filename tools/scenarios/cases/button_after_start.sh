# A button pressed as soon as `machine start` has returned reaches the
# listening application, every time the machine is started again.
new_machine SCN0001
name="$(machine status | sed -n 's/.*FriendlyName "\(.*\)".*/\1/p' | head -1)"
start listen "$bin/listener" --device "$name"
wait_until 30 grep -q "^listening" "$root/listen.out" || fail "the listener did not start"
heard() { [ "$(grep -c "^set .*!$name!SIMPLEX:" "$root/listen.out")" -ge "$1" ]; }
for press in 1 2 3 4 5; do
  machine stop >/dev/null
  run "start-$press" 0 120 "$bin/machine" --root "$root" start
  scannersim button --serial SCN0001 0 >/dev/null
  wait_until 30 heard "$press" || fail "press $press after the start was lost"
done
