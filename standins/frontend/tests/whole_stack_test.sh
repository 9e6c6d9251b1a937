#!/usr/bin/env bash
# Whole-stack scans through scanstack on a machine root of the test's own,
# with the HAL server and the multi-scanner service running as root:
#  - with no conversion configured, every side has exactly the pixels the
#    engine-level scancli gets from the same sheets and settings (duplex
#    colour 300 dpi, simplex gray 200 dpi), and with JPEG compression on each
#    side decodes to within JPEG error of them;
#  - an empty tray, a jam and a skewed sheet each end the scan with their
#    words, a non-zero exit and no image file, and the next scan works: after
#    the empty tray it runs as the unprivileged user nobody, a jam is cleared
#    and followed by a good scan three times over, and a straight sheet
#    follows the skewed one with skew detection still on;
#  - a tone curve (gray) and an inversion (line art), negotiated with the
#    converter through its capabilities, merged values and upstream settings,
#    give exactly the plain scan's pixels through that curve or inverted, so
#    the scanner scanned neutral and the converter did the work, once;
#  - the chart's corner mark sits on both faces where the sheet prints it, to
#    the pixel, and the page's edge columns are paper, at 150, 300 and 600 dpi.
#
#   whole_stack_test.sh BIN_DIR IMAGE_COMPARE CHART_MARKS
set -uo pipefail
bin="$1"
compare="$2"
chart_marks="$3"
serial=STACKT01
. "$(dirname "$0")/stack_test_lib.sh"
set_up_machine

# The same sheets and settings through the whole stack and through the
# engine alone give the same pixels, side by side; with the converter
# compressing (JPEG at the front-end's default quality, 80), each side decodes
# to within a mean absolute difference of 2 levels in each channel of them
# (the chart measures about 0.1 on its front, 1.1 on its back).
jpeg_error=2
while IFS='|' read -r name sheets args; do
  read -r -a sheet_list <<<"$sheets"
  read -r -a scan_args <<<"$args"
  want=$(( ${#sheet_list[@]} * ($(grep -c -- --duplex <<<"$args") + 1) ))
  sim load --tray "${sheet_list[@]}"
  expect_scan "$name-stack" "$want" "${scan_args[@]}"
  sim load --tray "${sheet_list[@]}"
  "$bin/scancli" --root "$root" --serial "$serial" --out "$root/$name-engine" "${scan_args[@]}" \
    >"$root/$name-engine.log" 2>&1 || fail "$name: scancli: $(cat "$root/$name-engine.log")"
  sim load --tray "${sheet_list[@]}"
  expect_scan "$name-jpeg" "$want" "${scan_args[@]}" --jpeg
  sides=0
  for f in "$root/$name-engine"/*.png; do
    [ -e "$f" ] || continue
    sides=$((sides + 1))
    side="$(basename "$f" .png)"
    out="$("$compare" "$root/$name-stack/$side.png" "$f" 2>&1)" || fail "$name $side: $out"
    out="$("$compare" "$root/$name-jpeg/$side.jpg" "$f" --mean-error "$jpeg_error" 2>&1)" || fail "$name $side JPEG: $out"
  done
  [ "$sides" -eq "$want" ] || fail "$name: scancli wrote $sides sides, wanted $want"
done <<'CASES'
colour|chart:letter chart:letter|--duplex --mode color --dpi 300
gray|chart:letter|--mode gray --dpi 200
CASES

# The converter applies what the pipeline's document asks of it: each tone
# curve case against the neutral gray scan above, line art inverted against
# line art as scanned.
while IFS='|' read -r name brightness contrast gamma; do
  sim load --tray chart
  expect_scan "$name" 1 --mode gray --dpi 200 --brightness "$brightness" --contrast "$contrast" --gamma "$gamma"
  out="$("$compare" "$root/$name/sheet-001-front.png" "$root/gray-stack/sheet-001-front.png" \
         --tone "$brightness" "$contrast" "$gamma" 2>&1)" || fail "$name: $out"
done <<'CASES'
lighter|200|128|1.0
contrast-and-gamma|100|180|1.5
CASES
sim load --tray chart
expect_scan lineart 1 --mode lineart --dpi 200
sim load --tray chart
expect_scan lineart-inverted 1 --mode lineart --dpi 200 --invert
out="$("$compare" "$root/lineart-inverted/sheet-001-front.png" "$root/lineart/sheet-001-front.png" --inverted 2>&1)" ||
  fail "inverted line art: $out"

# The page is the sheet at every resolution: the device adapter centres the
# frame in the feeder where the guides centre the sheet, not a column short
# at the left with backing at the right.
for dpi in 150 300 600; do
  sim load --tray chart
  expect_scan "chart$dpi" 2 --duplex --mode color --dpi "$dpi"
  for face in front back; do
    out="$("$chart_marks" "$root/chart$dpi/sheet-001-$face.png" "$dpi" "$face" 2>&1)" || fail "$dpi dpi $face: $out"
  done
done

# An empty tray ends the scan in words; the scanner stays usable: the next
# scan runs as the unprivileged user nobody against the root-run services.
empty_scanner
expect_failure empty "no paper"
sim load --tray chart
mkdir -p "$root/nobody" && chmod 777 "$root/nobody"
nobody expect_scan nobody 2 --duplex --dpi 300

# A sheet stuck in the paper path ends the scan as a jam, in words; once the
# user has opened the cover, taken it out and closed the cover, the next scan
# works at once. Three rounds, as a stale jam showed up only now and then.
for round in 1 2 3; do
  sim load --path chart
  sim fault stuck-sheet 1
  expect_failure "jam$round" "paper jam"
  sim cover open; sim clear; sim cover close
  sim load --tray chart
  expect_scan "cleared$round" 2 --duplex --dpi 300
done

# With skew detection switched on (the device settings' check box), a sheet
# fed askew ends the scan with the skew words; it leaves the path, and a
# straight sheet scans whole both sides next, detection still on.
settings="$root/drive_c/Users/Public/Documents/Lumeran/Settings/DeviceSettings.set"
grep -q '^EnableSkewDetect=0' "$settings" || fail "no skew setting in $settings"
sed -i 's/^EnableSkewDetect=0/EnableSkewDetect=1/' "$settings"
sim load --tray skew:20deg
expect_failure skewed "skew"
sim load --tray chart
expect_scan straight 2 --duplex --dpi 300

finish "whole stack"
