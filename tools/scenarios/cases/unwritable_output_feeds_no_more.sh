# A job whose output cannot be written stops: with three sheets in the tray,
# the output folder removed while the first page is read, or a full file
# system under it, scanstack and scancli end non-zero in words that name the
# file or the folder, and write no later sheet. A full file system is found
# before any paper moves: all three sheets stay in the tray and the file the
# user keeps there is untouched. After the folder went, with the scanner
# pacing its data as a real one does, neither feeds a further sheet: the
# sheet that was being read is the one the words name, it is not left in
# the paper path, and two are still in the tray. So too when the disk fills
# up while the first page is read.
new_machine SCN0003
out="$root/scans"
held() { [ "$(sim_field SCN0003 held)" = yes ]; }
empty_scanner() {
  local step
  for step in "fault empty-tray" "cover open" "clear" "cover close"; do
    # shellcheck disable=SC2086
    scannersim $step --serial SCN0003 >/dev/null
  done
}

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
# fills_up OUT STOPS ERR CMD...: CMD with OUT on a small file system of its
# own, which fills up while the scanner holds the first page at its middle;
# the page goes on once CMD has said it stops (STOPS=yes) or at once.
cat >"$root/fills_up.sh" <<'SH'
out="$1" stops="$2" err="$3"; shift 3
mount -t tmpfs -o size=8m,mode=755 tmpfs "$out" || exit 99
"$@" 2>"$err" &
job=$!
sim() { "$bin/scannersim" "$@" --serial SCN0003; }
until sim status | head -1 | grep -q " held=yes"; do kill -0 "$job" 2>/dev/null || break; sleep 0.02; done
head -c 16M /dev/zero >"$out/filler" 2>/dev/null
# A job that never says it stops still gets its page back, so that it ends.
if [ "$stops" = yes ]; then
  for ((i = 0; i < 1000 * scale; ++i)); do
    grep -q "stopping the scan" "$err" && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.02
  done
fi
sim fault hold-mid-page 0 >/dev/null
wait "$job"
code=$?
cat "$err" >&2
exit "$code"
SH
# nearly_full OUT CMD...: CMD with OUT on a file system with room for the
# start of a photo's side but not for all of it.
cat >"$root/nearly_full.sh" <<'SH'
out="$1"; shift
mount -t tmpfs -o size=8m,mode=755 tmpfs "$out" || exit 99
head -c 7900K /dev/zero >"$out/filler"
"$@"
SH
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "$case_name: the full-disk cases did not run: no mount namespace for this user"
  full_disk=no
fi

for tool in scanstack scancli; do
  if [ "$tool" = scanstack ]; then
    job=("$bin/scanstack" --root "$root" --scanner SCN0003 --out "$out")
  else
    job=("$bin/scancli" --root "$root" --serial SCN0003 --out "$out" --mode gray --dpi 100)
  fi
  for way in gone full fills; do
    [ "$way" != gone ] && [ "${full_disk:-}" = no ] && continue
    empty_scanner
    # The folder goes while the first page is held at its middle. scancli
    # finds that out as it writes the side; scanstack, which is handed a
    # side only once the scanner has read it whole, watches the folder and
    # says it stops: the page goes on once it has said so.
    scannersim load --serial SCN0003 --tray chart chart chart >/dev/null
    rm -rf "$out"
    mkdir -p "$out"
    if [ "$way" = fills ]; then
      stops=no
      [ "$tool" = scanstack ] && stops=yes
      scannersim realtime --serial SCN0003 on >/dev/null
      scannersim fault --serial SCN0003 hold-mid-page 200 >/dev/null
      run "$tool-disk-fills" 1 60 unshare -m --propagation private env bin="$bin" scale="$scale" bash "$root/fills_up.sh" "$out" "$stops" \
        "$root/$tool-disk-fills.job.err" "${job[@]}"
      scannersim realtime --serial SCN0003 off >/dev/null
      says "No space left on device"
    elif [ "$way" = gone ]; then
      scannersim realtime --serial SCN0003 on >/dev/null
      scannersim fault --serial SCN0003 hold-mid-page 200 >/dev/null
      stopping() { grep -q "stopping the scan" "$root/$tool-folder-gone.err" 2>/dev/null; }
      (
        wait_until 60 held && rm -rf "$out"
        [ "$tool" = scancli ] || wait_until 60 stopping
        scannersim fault --serial SCN0003 hold-mid-page 0 >/dev/null
      ) &
      run "$tool-folder-gone" 1 60 "${job[@]}"
      wait
      scannersim realtime --serial SCN0003 off >/dev/null
      if [ "$tool" = scanstack ]; then
        says "output folder $out: it was removed or renamed during the scan"
        says "sheet 1 (was being scanned|may have been fed)"
      else
        says "$out/sheet-001-front"
      fi
    else
      # A side bigger than the room left: the scanner may have fed the next
      # sheet by the time the side's file fails, and the words say so.
      empty_scanner
      scannersim load --serial SCN0003 --tray photo photo photo >/dev/null
      run "$tool-disk-short" 1 60 unshare -m --propagation private bash "$root/nearly_full.sh" "$out" "${job[@]}"
      says "No space left on device"
      says "sheet 1 (is|was being scanned and is) not written|sheet-001-front"
      if [ "$tool" = scanstack ]; then
        tray="$(sim_field SCN0003 tray)"
        [ "$tray" = 2 ] || says "sheet 2 may have been fed before the scan stopped"
      else
        says "no further sheet was fed"
        tray="$(sim_field SCN0003 tray)"
        [ "$tray" = 2 ] || fail "$last: $tray sheet(s) left in the tray, wanted 2: $(scannersim status --serial SCN0003)"
      fi
      [ "$(sim_field SCN0003 path)" = 0 ] || fail "$last: a sheet is left in the paper path: $(scannersim status --serial SCN0003)"
      empty_scanner
      scannersim load --serial SCN0003 --tray chart chart chart >/dev/null
      run "$tool-disk-full" 1 60 unshare -m --propagation private bash "$root/full_disk.sh" "$out" "${job[@]}"
      says "output folder $out: No space left on device: free some room"
      tray="$(sim_field SCN0003 tray)"
      [ "$tray" = 3 ] || fail "$last: $tray sheet(s) left in the tray, wanted all 3: $(scannersim status --serial SCN0003)"
      continue
    fi
    [ ! -e "$out/sheet-002-front.png" ] || fail "$last: sheet 2 was written"
    [ "$tool" = scanstack ] || says "no further sheet was fed"
    [ "$(sim_field SCN0003 path)" = 0 ] || fail "$last: a sheet is left in the paper path: $(scannersim status --serial SCN0003)"
    tray="$(sim_field SCN0003 tray)"
    [ "$tray" = 2 ] || fail "$last: $tray sheet(s) left in the tray, wanted 2: $(scannersim status --serial SCN0003)"
  done
done
