# With skew detection switched on, straight sheets scan whole at every
# resolution, gray and colour, simplex and duplex: the ruled chart at
# 100 dpi, and a full-bleed photo whose grey by the edges is as grey as the
# backing behind the paper. A sheet that really goes in skewed is still
# stopped.
new_machine SKD0001
skew_detection_on
job=("$bin/scanstack" --root "$root" --scanner SKD0001)

# name | scanstack options | tray | sides written
while IFS='|' read -r name options sheets sides; do
  read -ra opts <<<"$options"
  read -ra tray <<<"$sheets"
  scannersim load --serial SKD0001 --tray "${tray[@]}" >/dev/null
  run "$name" 0 60 "${job[@]}" "${opts[@]}" --out "$root/$name"
  does_not_say "skewed"
  expect_files "$root/$name" 'sheet-*' "$sides"
  [ "$(sim_field SKD0001 tray)" = 0 ] || fail "$name: $(sim_field SKD0001 tray) sheet(s) left in the tray"
done <<'EOF'
gray-100|--mode gray --dpi 100|chart photo|2
colour-100|--mode color --dpi 100|photo|1
colour-300-duplex|--mode color --dpi 300 --duplex|photo chart|4
gray-600-duplex|--mode gray --dpi 600 --duplex|photo|2
EOF

scannersim load --serial SKD0001 --tray chart skew:20deg >/dev/null
run skewed 1 60 "${job[@]}" --mode gray --dpi 300 --out "$root/skewed"
says "skewed"
says "1 side\(s\) written before the scan ended"
expect_files "$root/skewed" 'sheet-*' 1
