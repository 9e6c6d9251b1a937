# The clients an ordinary account runs against a machine root made and
# started by root (the services run as root): as nobody, the Qt hosts show
# the scanner's panel and property sheet and the calibrator calibrates it,
# each within a limit that catches a hang, or refuses in words; afterwards
# root's own panel, calibration and scan still work. The all-64-bit layout,
# so that the 64-bit hosts of this build load the plug-in.
serials+=(SCNOBODY)
for step in "init" "attach-scanner --serial SCNOBODY --sheets chart" "install --build $bin --all-64bit" "start"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
export QT_QPA_PLATFORM=offscreen
calibrator="$root/drive_c/Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator"
symbolic="$(scannersim status --serial SCNOBODY | head -1 | cut -d' ' -f2)"
# Each client as nobody (with its own, missing, home as a login of it has,
# and a runtime folder in the root), then as root.
runtime="$root/runtime-nobody"
mkdir -p "$runtime" && chown nobody:nogroup "$runtime" && chmod 700 "$runtime"
for who in nobody root; do
  as=()
  [ "$who" = nobody ] &&
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups
      env HOME=/nonexistent XDG_RUNTIME_DIR="$runtime" PLATFORM_ROOT="$root")
  run "${who}_panel" 0 120 "${as[@]}" "$bin/ZafQtHost" --print
  says "m_panelCfgAboutSerNumVal: SCNOBODY"
  run "${who}_sheet" 1 120 "${as[@]}" "$bin/PropSheetHost" --print
  says "page 0: .*: shown"
  says "page 1: .*: shown"
  says "closed: cancel"
  # The driver page keeps its presets in the account's own profile folder
  # of the machine, which the machine made for it.
  presets="$(find "$root/drive_c/Users/$who/AppData/Local" -type d -path '*/Lumeran/TWAIN/*' 2>/dev/null | head -1)"
  [ -n "$presets" ] && [ "$(stat -c %U "$presets")" = "$who" ] ||
    fail "$who: no preset folder of its own in its profile: $(ls -la "$root/drive_c/Users" 2>&1)"
  run "${who}_calibrate" 0 180 "${as[@]}" "$calibrator" "$symbolic"
  run "${who}_status" 0 60 "$bin/machine" --root "$root" status
  says "SCNOBODY"
done

# Root's scan still works after all of it.
run scan 0 120 "$bin/scanstack" --root "$root" --scanner SCNOBODY --out "$root/scans"
expect_files "$root/scans" '*.[jp][pn]g' 1
