# A job that fails keeps what the output folder held, and a job that scans
# replaces nothing, for scanstack and scancli alike: with six images of
# earlier runs and a file of the user's own in the folder, an empty tray
# says "no paper" and leaves all seven as they were; a one-sheet job then
# numbers its sheet on after the highest one there and says how many it
# left. Going on with a batch into the same folder never costs the images
# already written.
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

# One sheet duplex into JPEG files: numbered on after the highest sheet
# there (sheet-009), so that every earlier file and the user's own stay.
scannersim load --serial SCN0002 --tray chart >/dev/null
run scanstack-one-sheet 0 120 "$bin/scanstack" --root "$root" --scanner SCN0002 --out "$out" --duplex --jpeg
for f in sheet-010-front.jpg sheet-010-back.jpg; do
  [ "$(head -c 2 "$out/$f" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "$last: $f is not this job's JPEG"
done
for f in "${earlier[@]}"; do unchanged "$f"; done
says "6 images in $out are from before this run, kept as they were; this run numbered its sheets on from sheet-010"

# scancli numbers on after that job's sheet, and leaves the rest; a file of
# the user's at the temporary name of a side it writes is left as it was.
echo "my part" >"$out/sheet-011-front.png.part"
scannersim load --serial SCN0002 --tray chart >/dev/null
run scancli-one-sheet 0 120 "$bin/scancli" --root "$root" --serial SCN0002 --out "$out" --mode gray --dpi 100
[ "$(head -c 4 "$out/sheet-012-front.png" | tail -c 3)" = PNG ] || fail "$last: sheet-012-front.png is not this job's PNG"
for f in "${earlier[@]}"; do unchanged "$f"; done
[ "$(cat "$out/sheet-011-front.png.part")" = "my part" ] || fail "$last: the user's .part file changed or gone"
[ "$(cat "$out/notes.txt")" = "my notes" ] || fail "$last: notes.txt changed or gone"
says "from before this run, kept as they were; this run numbered its sheets on from sheet-012"
expect_files "$out" '*' 11

# Both tell what happens to earlier files.
for tool in scanstack scancli; do
  run "$tool-help" 0 10 "$bin/$tool" --help
  on_stdout "Nothing in .*removed or replaced"
done
