# A user changes the scanner's settings in the property sheet, a page at a
# time behind its tabs, and sees the change from the command line: --print
# of both Qt hosts names every control with its state and value (check boxes
# checked or unchecked, the power-off time-out). OK applies the pages'
# changes; Cancel drops them; a control of a page behind another tab is not
# reached until its tab is shown. The all-64-bit layout, so that the 64-bit
# hosts of this build load the plug-in.
serials+=(QTSHOW01)
for step in "init" "attach-scanner --serial QTSHOW01" "install --build $bin --all-64bit" "start"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
export QT_QPA_PLATFORM=offscreen
# The sheet worked through its standard input, one command a line.
sheet=(sh -c 'printf "%s\n" "$@" | "$0"' "$bin/PropSheetHost")

# As installed: skew detection off, the power-off time-out as the scanner has it.
run sheet_before 1 120 "$bin/PropSheetHost" --print
says "^page 0: .*: shown"
says "^page 0 m_panelCfgChkSkew: unchecked$"
says "^page 0 m_panelCfgAboutPwrOffVal: [0-9]+ minute\(s\) \(0 to 4320\)$"
says "^page 1 m_chkDriversTWAINAutoXfer: (un)?checked"
says "^page 2 m_chkFeedwake: (un)?checked"
run panel_before 0 120 "$bin/ZafQtHost" --print
says "^m_panelCfgChkSkew: unchecked$"
does_not_say "^m_panelCfgAboutPwrOffVal: 15 minute"

# A page behind another tab is not reached; its tab shows it.
run behind_a_tab 1 120 "${sheet[@]}" "click m_chkFeedwake" "tab 2" "print" cancel
says "m_chkFeedwake is on page 2, not on the page shown \(tab 2 shows it\)"
says "^page 2 shown$"

# Cancel drops a change.
run cancelled 1 120 "${sheet[@]}" "click m_panelCfgChkSkew" cancel
says "^m_panelCfgChkSkew: checked$"
run sheet_after_cancel 1 120 "$bin/PropSheetHost" --print
says "^page 0 m_panelCfgChkSkew: unchecked$"

# The time-out is set with its own button (which reads the page afresh);
# OK applies the check box.
run changed 0 120 "${sheet[@]}" "tab 0" "set m_panelCfgAboutPwrOffVal 15" "click m_panelCfgAboutBtnSetOffTimeout" \
  "click m_panelCfgChkSkew" ok
says "^m_panelCfgChkSkew: checked$"
says "^closed: ok$"
run sheet_after 1 120 "$bin/PropSheetHost" --print
says "^page 0 m_panelCfgChkSkew: checked$"
says "^page 0 m_panelCfgAboutPwrOffVal: 15 minute\(s\) \(0 to 4320\)$"
run panel_after 0 120 "$bin/ZafQtHost" --print
says "^m_panelCfgChkSkew: checked$"
says "^m_panelCfgAboutPwrOffVal: 15 minute\(s\) \(0 to 4320\)$"
