# A job whose output cannot be written stops: with three sheets in the tray,
# the output folder removed while the first page is read, or a full file
# system under it, scanstack and scancli end non-zero in words that name the
# file or the folder, and write no later sheet. A full file system is found
# before any paper moves: all three sheets stay in the tray and the file the
# user keeps there is untouched. After the folder went, with the scanner
# pacing its data as a real one does, neither feeds a further sheet: the
# sheet that was being read is the one the words name, it is not left in
# the paper path, and two are still in the tray.
new_machine SCN0003
out="$root/scans"
held() { [ "$(sim_field SCN0003 held)" = yes ]; }

# full_disk OUT CMD...: CMD with OUT on a file system of its own that holds
# a file the user keeps and is full, in a mount namespace that ends with CMD.
cat >"$root/full_disk.sh" <<'SH'
out="$1"; shift
mount -t tmpfs -o size=128k,mode=755 tmpfs "$out" || exit 99
echo "my notes" >"$out/notes.txt"
head -c 1M /dev/zero >"$out/filler" 2>/dev/null
"$@"
code=$?
[ "$(cat "$out/notes.txt")" = "my notes" ] || { echo "notes.txt was changed"; code=98; }
exit "$code"
SH
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "$case_name: the full-disk cases did not run: no mount namespace for this user"
  full_disk=no
fi

for tool in scanstack scancli; do
  if [ "$tool" = scanstack ]; then
    job=("$bin/scanstack" --root "$root" --scanner SCN0003 --out "$out" --length 20)
  else
    job=("$bin/scancli" --root "$root" --serial SCN0003 --out "$out" --mode gray --dpi 100)
  fi
  for way in gone full; do
    [ "$way" = full ] && [ "${full_disk:-}" = no ] && continue
    for step in "fault empty-tray" "cover open" "clear" "cover close"; do
      # shellcheck disable=SC2086
      scannersim $step --serial SCN0003 >/dev/null
    done
    # scanstack streams each side into its file as the page is read: the
    # folder goes once that file is there. The sheet is long enough to be
    # still in the scanner when the stop reaches it through the adapter's
    # cancel, which waits a second before it stops the page. scancli writes
    # a side once it is read: its folder goes while the first page is held
    # at its middle.
    first=chart
    [ "$way" = gone ] && [ "$tool" = scanstack ] && first=chart:8.5x20in
    scannersim load --serial SCN0003 --tray "$first" chart chart >/dev/null
    rm -rf "$out"
    mkdir -p "$out"
    if [ "$way" = gone ]; then
      scannersim realtime --serial SCN0003 on >/dev/null
      if [ "$tool" = scanstack ]; then
        part_file() { [ -e "$out/sheet-001-front.png.part" ]; }
        ( wait_until 60 part_file && rm -rf "$out" ) &
      else
        scannersim fault --serial SCN0003 hold-mid-page 200 >/dev/null
        (
          wait_until 60 held && rm -rf "$out"
          scannersim fault --serial SCN0003 hold-mid-page 0 >/dev/null
        ) &
      fi
      run "$tool-folder-gone" 1 60 "${job[@]}"
      wait
      scannersim realtime --serial SCN0003 off >/dev/null
      says "$out/sheet-001-front"
    else
      run "$tool-disk-full" 1 60 unshare -m --propagation private bash "$root/full_disk.sh" "$out" "${job[@]}"
      says "output folder $out: No space left on device: free some room"
      tray="$(sim_field SCN0003 tray)"
      [ "$tray" = 3 ] || fail "$last: $tray sheet(s) left in the tray, wanted all 3: $(scannersim status --serial SCN0003)"
      continue
    fi
    [ ! -e "$out/sheet-002-front.png" ] || fail "$last: sheet 2 was written"
    [ "$tool" = scancli ] || continue
    says "no further sheet was fed"
    [ "$(sim_field SCN0003 path)" = 0 ] || fail "$last: a sheet is left in the paper path: $(scannersim status --serial SCN0003)"
    tray="$(sim_field SCN0003 tray)"
    [ "$tray" = 2 ] || fail "$last: $tray sheet(s) left in the tray, wanted 2: $(scannersim status --serial SCN0003)"
  done
done
