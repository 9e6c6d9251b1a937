# The Qt hosts run with the machine root's application-data folder as Qt's
# data location: the settings plug-in's preset folder (under that location)
# is made in the machine root, and nothing lands in the account's own
# ~/.local/share. The all-64-bit layout, so that the 64-bit hosts of this
# build load the plug-in.
serials+=(SCNQT01)
for step in "init" "attach-scanner --serial SCNQT01" "install --build $bin --all-64bit" "start"; do
  # shellcheck disable=SC2086
  machine $step >"$root/setup.log" 2>&1 || { fail "machine $step: $(cat "$root/setup.log")"; finish; }
done
home="$root/home"
mkdir -p "$home"
presets_in_root() { find "$root/drive_c/Users" -type d -path '*/AppData/Local/*/Lumeran/TWAIN/*' 2>/dev/null | grep -q .; }
# HOST WANT PAGES: the host's --print exit code, and whether the pages it
# shows read the presets (the panel of ZafQtHost shows none of them; the
# property sheet shows the driver page, which makes the preset folder).
while read -r host want pages; do
  rm -rf "$root/drive_c/Users"/*/AppData/Local/*/Lumeran
  run "$host" "$want" 120 env -u XDG_DATA_HOME HOME="$home" PLATFORM_ROOT="$root" QT_QPA_PLATFORM=offscreen \
    "$bin/$host" --print
  if [ "$pages" = presets ]; then
    presets_in_root || fail "$host: no preset folder under the machine root's application data: $(find "$root/drive_c/Users" -maxdepth 6 2>/dev/null | head -40)"
  fi
  [ ! -e "$home/.local/share" ] || fail "$host wrote into the account's data folder: $(find "$home/.local/share" | head -20)"
done <<'HOSTS'
ZafQtHost 0 none
PropSheetHost 1 presets
HOSTS
