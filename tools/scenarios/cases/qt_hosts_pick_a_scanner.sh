# The Qt hosts pick a scanner by --scanner as every other program does: a
# friendly name or serial, whole or a part only one scanner has; a name that
# matches none or several, or none given among several scanners, is answered
# with the scanners there are and opens no window. The all-64-bit layout, so
# that the 64-bit hosts of this build load the plug-in.
serials+=(QTPICK01 QTPICK02)
for step in "init" "attach-scanner --serial QTPICK01" "attach-scanner --serial QTPICK02" \
  "install --build $bin --all-64bit" "start"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
export QT_QPA_PLATFORM=offscreen

# The panel of the scanner named shows that scanner's serial.
run zaf_serial 0 120 "$bin/ZafQtHost" --scanner QTPICK02 --print
says "m_panelCfgAboutSerNumVal: QTPICK02"
run zaf_whole_name 0 120 "$bin/ZafQtHost" --print --scanner "Quorval Paxline 4820"
says "m_panelCfgAboutSerNumVal: QTPICK01"
run sheet_part 1 120 "$bin/PropSheetHost" --scanner "#2" --print
says "^scanner: Quorval Paxline 4820 #2$"
says "page 0: .*: shown"

# HOST, then the words (an extended regex) the answer says, then the
# arguments after --print; every one ends with exit code 2 and one line.
while read -r host words args; do
  [ -n "$host" ] || continue
  read -r -a cmd <<<"$args"
  name="${host}_$RANDOM"
  run "$name" 2 60 "$bin/$host" --print "${cmd[@]}"
  one_line "$name"
  says "$words"
  says "QTPICK01.*QTPICK02|QTPICK02.*QTPICK01"
done <<'ROWS'
ZafQtHost no.installed.scanner.matches.*machine.install --scanner Nope
ZafQtHost matches.several --scanner Paxline
ZafQtHost several.scanners.are.installed
PropSheetHost no.installed.scanner.matches.*machine.install --scanner Nope
PropSheetHost matches.several --scanner quorval
PropSheetHost several.scanners.are.installed
ROWS
for host in ZafQtHost PropSheetHost; do
  run "${host}_no_value" 2 30 "$bin/$host" --print --scanner
  one_line
  says "--scanner needs a value"
done
for host in ZafQtHost PropSheetHost; do
  run "${host}_help" 0 30 "$bin/$host" --help
  on_stdout "--scanner NAME"
  quiet_stderr
done
