# A job that fails keeps what the output folder held, and a job that scans
# replaces only the files it writes, for scanstack and scancli alike: with
# four images of an earlier run and a file of the user's own in the folder,
# an empty tray says "no paper" and leaves all five as they were; a one-sheet
# job then replaces its own sheet's files and says how many it left.
new_machine SCN0002
out="$root/scans"
mkdir -p "$out"
earlier=(sheet-001-front.jpg sheet-001-back.jpg sheet-002-front.jpg sheet-002-back.jpg
  sheet-001-front.png sheet-009-front.png)
for f in "${earlier[@]}"; do echo "earlier $f" >"$out/$f"; done
echo "my notes" >"$out/notes.txt"
unchanged() { [ "$(cat "$out/$1" 2>/dev/null)" = "earlier $1" ] || fail "$last: $1 changed or gone: $(ls -A "$out" | tr '\n' ' ')"; }

for tool in scanstack scancli; do
  if [ "$tool" = scanstack ]; then
    job=("$bin/scanstack" --root "$root" --scanner SCN0002 --out "$out" --duplex --jpeg)
  else
    job=("$bin/scancli" --root "$root" --serial SCN0002 --out "$out" --mode gray --dpi 100)
  fi
  run "$tool-empty-tray" 1 60 "${job[@]}"
  says "no paper"
  for f in "${earlier[@]}"; do unchanged "$f"; done
  [ "$(cat "$out/notes.txt")" = "my notes" ] || fail "$last: notes.txt changed or gone"
done

# One sheet duplex into JPEG files: its two sides replace sheet-001's, the
# other four images stay and are counted.
scannersim load --serial SCN0002 --tray chart >/dev/null
run scanstack-one-sheet 0 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$out" --duplex --jpeg
for f in sheet-001-front.jpg sheet-001-back.jpg; do
  [ "$(head -c 2 "$out/$f" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "$last: $f is not this job's JPEG"
done
for f in sheet-002-front.jpg sheet-002-back.jpg sheet-001-front.png sheet-009-front.png; do unchanged "$f"; done
says "4 images in $out are from before this run, kept as they were"

# scancli replaces its own PNG of sheet 1 and leaves the rest.
scannersim load --serial SCN0002 --tray chart >/dev/null
run scancli-one-sheet 0 120 "$bin/scancli" --root "$root" --serial SCN0002 --out "$out" --mode gray --dpi 100
[ "$(head -c 4 "$out/sheet-001-front.png" | tail -c 3)" = PNG ] || fail "$last: sheet-001-front.png is not this job's PNG"
unchanged sheet-009-front.png
says "from before this run, kept as they were"
expect_files "$out" '*' 7

# Both tell what happens to earlier files.
for tool in scanstack scancli; do
  run "$tool-help" 0 10 "$bin/$tool" --help
  on_stdout "Nothing in .*removed"
done
