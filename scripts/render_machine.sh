# Sourced by the scripts that render the user interface for a person to look
# at: with `bin` (the build's program folder), `serial` and `renderer` set,
# checks that the build is there and starts a machine of its own in a
# temporary folder, one simulated scanner attached, taken down and removed
# when the script ends; `install_options` (optional) go to machine install,
# such as --all-64bit for the 64-bit hosts of a build. Sets `root` and
# exports PLATFORM_ROOT.
for program in "$renderer" "$bin/machine" "$bin/scannersim"; do
  if [ ! -x "$program" ]; then
    echo "build the project first: $program is missing" >&2
    exit 1
  fi
done
root=$(mktemp -d /tmp/render-machine-XXXXXX)
machine() { "$bin/machine" --root "$root" "$@" >/dev/null; }
cleanup() {
  machine stop || true
  machine detach-scanner --serial "$serial" || true
  rm -rf "$root"
}
trap cleanup EXIT
machine init
machine attach-scanner --serial "$serial" --sheets chart
# shellcheck disable=SC2086
machine install --build "$bin" ${install_options:-}
machine start
export PLATFORM_ROOT=$root
