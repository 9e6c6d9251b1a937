# The README's main job: two charts in the tray, a duplex colour scan at
# 300 dpi into JPEG files with scanstack; four sides written, the tray empty.
new_machine SCN0001 chart chart
run scan 0 120 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans" \
  --duplex --mode color --dpi 300 --jpeg
expect_files "$root/scans" '*.jpg' 4
