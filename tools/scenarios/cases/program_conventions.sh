# What every program does alike: --help on stdout with exit 0 and no window;
# a bad option or value ends non-zero with one line naming it; a root that
# `machine init` did not make is refused in words and left unmade; looking
# starts nothing on a stopped machine; a scanner name that matches none or
# several says which there are.
m="$bin/machine"
b32="$bin/../../i386/bin"
# Help needs no display: a program that opened a window here would fail.
unset DISPLAY QT_QPA_PLATFORM
run init 0 60 "$m" init

# --- help: program and arguments, one a row.
while read -r -a cmd; do
  [ "${#cmd[@]}" -gt 0 ] || continue
  name="help_$(basename "${cmd[0]}")_${#cmd[@]}"
  run "$name" 0 30 "$bin/${cmd[0]}" "${cmd[@]:1}"
  on_stdout "usage"
  quiet_stderr
done <<'ROWS'
machine --help
machine install --help
machine status -h
scannersim --help
scannersim load --help
scancli --help
scanstack --help
adapterctl --help
OneButton --help
listener --help
ZafQtHost --help
PropSheetHost --help
KirnScannerCalibrator --help
ROWS

# --- bad options and values: exit code, and the word the line must name.
while read -r code word args; do
  [ -n "$code" ] || continue
  read -r -a cmd <<<"$args"
  name="bad_$(basename "${cmd[0]}")_$RANDOM"
  run "$name" "$code" 30 "$bin/${cmd[0]}" "${cmd[@]:1}"
  one_line "$name"
  says "$word" "$name"
done <<'ROWS'
2 --bogus machine status --bogus
2 --bogus machine install --bogus
2 --bogus scannersim status --bogus
2 --bogus scancli --bogus
2 --dpi scancli --dpi many
2 --bogus scanstack --bogus
2 --dpi scanstack --dpi many
2 --jpeg scanstack --jpeg --mode lineart
2 --bogus adapterctl --bogus list
2 --lock-wait adapterctl --lock-wait soon list
1 --bogus OneButton --bogus
1 --function OneButton --function 9
2 --bogus listener --bogus
2 --bogus ZafQtHost --bogus
2 --bogus PropSheetHost --bogus
ROWS

# --- a root machine init did not make: refused in words, nothing made.
nope="$root/mistyped"
while read -r how args; do
  [ -n "$how" ] || continue
  read -r -a cmd <<<"${args//ROOT/$nope}"
  name="root_$(basename "${cmd[0]}")_$RANDOM"
  if [ "$how" = env ]; then
    run "$name" 1 30 env PLATFORM_ROOT="$nope" "$bin/${cmd[0]}" "${cmd[@]:1}"
  else
    run "$name" 1 30 "$bin/${cmd[0]}" "${cmd[@]:1}"
  fi
  says "not a machine root" "$name"
  says "machine .*init" "$name"
  [ ! -e "$nope" ] || { fail "$name: made $nope"; rm -rf "$nope"; }
done <<'ROWS'
arg machine --root ROOT status
arg machine --root ROOT start
arg machine --root ROOT attach-scanner --serial NOPE01
arg scanstack --root ROOT --out ROOT/scans
arg scancli --root ROOT --out ROOT/scans
env scannersim status
env adapterctl list
env OneButton --list
env listener --device Quorval
env ZafQtHost --print
env PropSheetHost --print
ROWS

# A root with nothing installed names no layout.
run status_empty 0 60 "$m" status
says "deliverables: none installed"
does_not_say "layout:"
scmd_runs && fail "machine status started the service control manager of an empty root"

# --- a stopped machine with two scanners installed.
serials+=(CONV0001 CONV0002)
run attach1 0 60 "$m" attach-scanner --serial CONV0001 --sheets chart
run attach2 0 60 "$m" attach-scanner --serial CONV0002 --sheets chart
run install 0 300 "$m" install --build "$bin"
run stop 0 60 "$m" stop
scmd_runs && fail "the service control manager runs after machine stop"

# Looking starts nothing.
run status 0 60 "$m" status
says "CONV0001"
scmd_runs && fail "machine status started the service control manager"
run stack_stopped 1 60 "$bin/scanstack" --root "$root" --scanner CONV0001 --out "$root/scans"
says "services are not running"
says "machine start"
scmd_runs && fail "scanstack started the services of a stopped machine"
expect_files "$root/scans" '*' 0
# Program, its exit code and its arguments, one a row: every way each one
# would reach the scanner through the services.
while read -r program code args; do
  [ -n "$program" ] || continue
  read -r -a cmd <<<"${args//ROOT/$root}"
  name="${program}_stopped_$RANDOM"
  run "$name" "$code" 60 env QT_QPA_PLATFORM=offscreen "$bin/$program" "${cmd[@]}"
  says "services are not running"
  says "machine start"
  scmd_runs && fail "$name: $program started the services of a stopped machine"
done <<'ROWS'
ZafQtHost 1 --print
PropSheetHost 1 --print
OneButton 3 --scan CONV0001 --out ROOT/pages
OneButton 3 --presses 1 --timeout 1000 --out ROOT/pages
ROWS
# OneButton's list reads the installed scanners alone.
run onebutton_list_stopped 0 60 "$(user_bin install)/OneButton" --list
says "scanner: Quorval Paxline 4820"
scmd_runs && fail "OneButton --list started the services of a stopped machine"

# Names: none or several say which scanners there are.
run adapterctl_several 1 60 "$bin/adapterctl" open
says "several scanners"
says "CONV0001.*CONV0002|CONV0002.*CONV0001"
run start 0 120 "$m" start
run stack_unknown 1 60 "$bin/scanstack" --root "$root" --scanner Nope --out "$root/scans"
says "Quorval Paxline 4820\" \(serial CONV0001\)"
says "Quorval Paxline 4820 #2\" \(serial CONV0002\)"
says "machine install"
run stack_several 1 60 "$bin/scanstack" --root "$root" --scanner Paxline --out "$root/scans"
says "several"
says "CONV0001.*CONV0002|CONV0002.*CONV0001"
run stack_no_name 1 60 "$bin/scanstack" --root "$root" --out "$root/scans"
says "several"
# A whole name is not ambiguous for sharing its start with "#2".
run stack_whole 0 120 "$bin/scanstack" --root "$root" --scanner "Quorval Paxline 4820" --out "$root/scans"
[ "$(sim_field CONV0001 tray)" = 0 ] || fail "the whole name did not scan the first scanner's sheet"
[ "$(sim_field CONV0002 tray)" = 1 ] || fail "the whole name took the second scanner's sheet"
run cli_no_serial 1 60 "$bin/scancli" --root "$root" --out "$root/scans-cli"
says "several scanners"
says "CONV0001"
run cli_unknown 1 60 "$bin/scancli" --root "$root" --serial NOPE --out "$root/scans-cli"
says "CONV0001"
run listener_unknown 1 30 "$bin/listener" --device Nope
says "Quorval Paxline 4820"
run sim_unknown 3 30 "$bin/scannersim" load --serial NOPE --tray chart
says "CONV0001"
run detach_unknown 1 60 "$m" detach-scanner --serial NOPE
says "CONV0001"
ub="$(user_bin install)"
run onebutton_unknown 4 60 "$ub/OneButton" --scan Nope --out "$root/pages"
says "Quorval Paxline 4820"
