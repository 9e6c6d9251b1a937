# Long sheets through the whole stack: legal with the default length, and
# sheets of 14.5, 30 and 36 in with --length set to them, each as the last
# sheet in the tray and followed by a chart, simplex and duplex. Every sheet
# is written (one file per side) and the tray and paper path end empty. A
# long sheet that is last in the tray once made the job wait 5 minutes and
# fail; the limit here (a minute, for a machine busy with other work,
# where one such job has taken 20 s) is far below that, and the first
# failing row ends the case.
new_machine LONG01
rows=(
  "chart:legal|14"
  "long:14.5in|14.5"
  "long:30in|30"
  "long:36in|36"
)
for row in "${rows[@]}"; do
  sheet="${row%%|*}" length="${row##*|}"
  for follow in "" chart; do
    for sides in simplex duplex; do
      name="$(echo "$sheet-${follow:-last}-$sides" | tr ':.' '__')"
      out="$root/$name"
      # shellcheck disable=SC2086
      scannersim load --serial LONG01 --tray $sheet $follow >/dev/null
      duplex=(); [ "$sides" = duplex ] && duplex=(--duplex)
      run "$name" 0 60 "$bin/scanstack" --root "$root" --scanner LONG01 --out "$out" \
        --mode gray --dpi 100 --length "$length" "${duplex[@]}"
      per_sheet=1; [ "$sides" = duplex ] && per_sheet=2
      sheets=1; [ -n "$follow" ] && sheets=2
      expect_files "$out" 'sheet-*' $((per_sheet * sheets))
      [ "$(sim_field LONG01 tray)" = 0 ] && [ "$(sim_field LONG01 path)" = 0 ] ||
        fail "$name: sheets left: $(scannersim status --serial LONG01 | head -1)"
      # A row that failed leaves the scanner in a state the next rows would
      # only report again.
      [ "$failures" -eq 0 ] || finish
    done
  done
done

# A sheet longer than the scan length (30 in against the default 14) stops
# the job as a jam; the chart behind it may have been fed into the path too,
# and the words say both: nothing of either is written, and nothing fed is
# passed over in silence. Through the cover, the path empties.
scannersim load --serial LONG01 --tray long:30in chart >/dev/null
run longer-than-scan-length 1 60 "$bin/scanstack" --root "$root" --scanner LONG01 --out "$root/too-long" \
  --mode gray --dpi 100
says "longer than the scan length"
says "the sheet after it may have been fed too"
says "0 side.s. written before the scan ended"
[ "$(sim_field LONG01 tray)" = 0 ] || fail "$last: a sheet is still in the tray: $(scannersim status --serial LONG01 | head -1)"
for step in "cover open" clear "cover close"; do
  # shellcheck disable=SC2086
  scannersim $step --serial LONG01 >/dev/null
done
[ "$(sim_field LONG01 path)" = 0 ] || fail "$last: the path did not empty: $(scannersim status --serial LONG01 | head -1)"
