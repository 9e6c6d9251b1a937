# Overscan on for the length through adapterctl: a 20 in sheet at a length
# of 20 in is read whole, with at most its bottom overscan after it, where
# it once stopped as a jam at 14 in. The settings file is what a user
# writes: the feeder's gray stream at 100 dpi with <Length OverScan="On">.
new_machine OVSC01 long:20in
export PLATFORM_ROOT="$root"
settings="$root/overscan.xml"
cat >"$settings" <<'XML'
<Scanner><DocumentSources><List><Item Name="DocumentSource" ID="ADF" IsSet="true"><ImageSources><List>
<Item Name="ImageSource" ID="Front1" IsSet="true"><Streams><List><Item Name="Stream" ID="Gray1" IsSet="true">
<Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length OverScan="On">20000</Length></Frame>
<Resolutions><Enum><Value IsCurrent="true">100</Value></Enum></Resolutions>
</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>
XML
run overscan 0 120 "$bin/adapterctl" set-settings "$settings" read-job "$root/job"
on_stdout 'set-settings: 0 \(0x0, LLD_ERR_NONE\)'
expect_files "$root/job" 'page-*.png' 1
# The PNG's height: the big-endian word at byte 20 of its header.
height="$(od -An -tu1 -j20 -N4 "$root/job/page-001-front.png" 2>/dev/null |
  awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')"
[ -n "$height" ] && [ "$height" -ge 2000 ] && [ "$height" -le 2030 ] ||
  fail "the 20 in sheet at 100 dpi gave ${height:-no} lines, wanted 2000 to 2030: $(cat "$root/overscan.out")"
[ "$(sim_field OVSC01 tray)" = 0 ] && [ "$(sim_field OVSC01 path)" = 0 ] ||
  fail "sheets left: $(scannersim status --serial OVSC01 | head -1)"
