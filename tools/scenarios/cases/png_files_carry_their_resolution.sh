# PNG files carry their resolution, as the JPEG files do: scanstack's and
# scancli's PNG files hold a pHYs chunk with the scan's dots per inch as
# pixels per metre (unit: the metre), before the image data.
new_machine PHYS0001
# phys FILE: "X Y UNIT" of FILE's pHYs chunk, or nothing when it has none
# before its image data.
phys() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 8
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        break
    if kind == b"pHYs":
        x, y, unit = struct.unpack(">IIB", data[at + 8:at + 17])
        print(x, y, unit)
        break
    at += 12 + size
PY
}
# 100 dpi is 3937 pixels a metre, 300 dpi 11811, 150 dpi 5906.
for dpi_ppm in "100 3937" "300 11811" "150 5906"; do
  set -- $dpi_ppm
  dpi=$1 ppm=$2
  scannersim load --serial PHYS0001 --tray chart >/dev/null
  run "scanstack-$dpi" 0 120 "$bin/scanstack" --root "$root" --scanner PHYS0001 --out "$root/stack-$dpi" --mode gray --dpi "$dpi"
  got="$(phys "$root/stack-$dpi/sheet-001-front.png")"
  [ "$got" = "$ppm $ppm 1" ] || fail "scanstack at $dpi dpi: pHYs \"$got\", wanted \"$ppm $ppm 1\""
  scannersim load --serial PHYS0001 --tray chart >/dev/null
  run "scancli-$dpi" 0 120 "$bin/scancli" --root "$root" --serial PHYS0001 --out "$root/cli-$dpi" --mode gray --dpi "$dpi"
  got="$(phys "$(find "$root/cli-$dpi" -name '*.png' | sort | head -1)")"
  [ "$got" = "$ppm $ppm 1" ] || fail "scancli at $dpi dpi: pHYs \"$got\", wanted \"$ppm $ppm 1\""
done
# Line art and colour too.
scannersim load --serial PHYS0001 --tray chart >/dev/null
run lineart 0 120 "$bin/scanstack" --root "$root" --scanner PHYS0001 --out "$root/lineart" --mode lineart --dpi 200
got="$(phys "$root/lineart/sheet-001-front.png")"
[ "$got" = "7874 7874 1" ] || fail "line art at 200 dpi: pHYs \"$got\""
scannersim load --serial PHYS0001 --tray chart >/dev/null
run colour 0 120 "$bin/scanstack" --root "$root" --scanner PHYS0001 --out "$root/colour" --mode color --dpi 300
got="$(phys "$root/colour/sheet-001-front.png")"
[ "$got" = "11811 11811 1" ] || fail "colour at 300 dpi: pHYs \"$got\""
finish
