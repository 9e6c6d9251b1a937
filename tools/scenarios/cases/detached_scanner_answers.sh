# A scanner unplugged after the machine was set up: scanstack says so at
# once, instead of waiting for a device that is not coming back.
new_machine SCN0001 chart
scannersim detach --serial SCN0001 >/dev/null
run detached 1 3 "$bin/scanstack" --root "$root" --scanner SCN0001 --out "$root/scans"
says "not attached"
expect_files "$root/scans" '*' 0
