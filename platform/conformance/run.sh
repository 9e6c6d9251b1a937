#!/usr/bin/env bash
# Differential conformance of the platform layer against Wine.
#
# Builds the probe sources with MinGW, runs that build under wine64 in a
# private, freshly made prefix, runs the same probes built against the layer
# in a private machine root, and compares the two outputs line by line (each
# line is "<key> <observation>", paired by key). A difference fails the run
# unless known-deviations.txt explains it; an entry there whose key now
# agrees fails the run too, so that fixed behaviour gets its entry removed.
#
#   run.sh --probe <layer build of the probe> [--work <dir for the MinGW build>]
#          [--keep] (leave the outputs in the work dir)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
probe="" work="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --probe) probe="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$probe" ] && [ -x "$probe" ] || { echo "run.sh: --probe must name the layer build of the probe" >&2; exit 2; }
probe="$(cd "$(dirname "$probe")" && pwd)/$(basename "$probe")"
work="${work:-$(dirname "$probe")/conformance}"
mkdir -p "$work"

# Both tools are installed by scripts/install-deps.sh; their absence is a
# failure, never a skip, so that a machine without them cannot pass.
cxx="$(command -v x86_64-w64-mingw32-g++ || true)"
wine="$(command -v wine64 || true)"
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
missing=()
[ -n "$cxx" ] || missing+=("x86_64-w64-mingw32-g++ (Debian package g++-mingw-w64-x86-64)")
[ -n "$wine" ] || missing+=("wine64 (Debian package wine64)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: the conformance suite needs: ${missing[*]}; run scripts/install-deps.sh as root" >&2
  exit 1
fi
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || true)"

# The MinGW build (made by the build when MinGW is there), redone when a
# probe source is newer than it.
exe="$work/probe.exe"
if [ ! -x "$exe" ] || [ -n "$(find "$here/probes" -newer "$exe" -print -quit)" ]; then
  "$here/build_probe.sh" "$cxx" "$exe"
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/conformance.XXXXXX")"
# Wine keeps its server's socket in a folder of its own under /tmp, named
# after the prefix's device and inode; it goes with the prefix.
cleanup() {
  if [ -n "$wineserver" ] && [ -d "$tmp/prefix" ]; then
    WINEPREFIX="$tmp/prefix" "$wineserver" -k >/dev/null 2>&1 || true
    local server dir
    server="server-$(stat -c %D "$tmp/prefix")-$(printf %x "$(stat -c %i "$tmp/prefix")")"
    for dir in /tmp/wine-*/"$server" /tmp/.wine-"$(id -u)"/"$server"; do
      [ -d "$dir" ] || continue
      rm -rf "$dir"
      rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The layer's run, in its own machine root.
mkdir -p "$tmp/root"
layer_rc=0
(cd "$tmp/root" && PLATFORM_ROOT="$tmp/root" timeout 300 "$probe") >"$tmp/layer.txt" 2>"$tmp/layer.err" ||
  layer_rc=$?

# Wine's run: a new prefix, no display, no debugger on a crash and no add-on
# installers, so the first start is headless and bounded.
wine_rc=0
(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEARCH=win64 \
   WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d" \
   timeout 600 "$wine" "$exe") >"$tmp/wine.txt" 2>"$tmp/wine.err" || wine_rc=$?
tr -d '\r' <"$tmp/wine.txt" >"$tmp/wine.lf" && mv "$tmp/wine.lf" "$tmp/wine.txt"

if [ "$keep" = 1 ]; then cp "$tmp/layer.txt" "$tmp/wine.txt" "$work/"; fi

status=0
for side in layer wine; do
  rc_var="${side}_rc"
  if [ "${!rc_var}" -ne 0 ] || [ "$(tail -n 1 "$tmp/$side.txt")" != "probe.end complete" ]; then
    echo "FAIL: the $side run of the probes did not complete (exit ${!rc_var}); its last lines:" >&2
    tail -n 5 "$tmp/$side.txt" >&2
    tail -n 5 "$tmp/$side.err" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1

awk -v deviations="$here/known-deviations.txt" -f "$here/compare.awk" "$tmp/layer.txt" "$tmp/wine.txt"
