# A sheet that goes in skewed ends the job non-zero with the skew words and
# how many sides were written; the skewed sheet goes on to the output tray,
# no sheet is fed after it, and the rest stay in the tray, as the words say.
# The next job scans what the tray holds, whole.
new_machine SKW0001
skew_detection_on
paper() { echo "tray=$(sim_field SKW0001 tray) path=$(sim_field SKW0001 path) output=$(sim_field SKW0001 output)"; }
expect_paper() {  # expect_paper TRAY PATH OUTPUT
  [ "$(paper)" = "tray=$1 path=$2 output=$3" ] || fail "$last: the scanner holds $(paper), wanted tray=$1 path=$2 output=$3"
}
job=("$bin/scanstack" --root "$root" --scanner SKW0001 --mode gray --dpi 300)

# The skewed sheet first in the tray, then second (in the middle of a batch).
for sheets in "skew:20deg chart chart" "chart skew:20deg chart chart"; do
  read -ra tray <<<"$sheets"
  before=$((${#tray[@]} - 2))  # the sheets fed up to the skewed one; two stay behind it
  name="skewed-at-$before"
  scannersim load --serial SKW0001 --tray "${tray[@]}" >/dev/null
  output0="$(sim_field SKW0001 output)"
  run "$name" 1 60 "${job[@]}" --out "$root/$name"
  says "skewed"
  says "$((before - 1)) side\(s\) written before the scan ended"
  says "the skewed sheet went on to the output tray without its image; no sheet was fed after it, and the sheets not yet fed are still in the tray"
  does_not_say "left in the paper path"
  expect_files "$root/$name" 'sheet-*' "$((before - 1))"
  expect_paper 2 0 "$((output0 + before))"

  # What the tray holds scans whole next.
  run "$name-next" 0 60 "${job[@]}" --out "$root/$name-next"
  expect_files "$root/$name-next" 'sheet-00[12]-front.png' 2
  expect_paper 0 0 "$((output0 + before + 2))"
done
