# The README's test command from a checkout under /tmp: every test runs under
# the test launcher, which gives it a /tmp of its own; a test program that
# lies in a checkout under /tmp is still found there, runs in its folder and
# makes its roots in the private /tmp, which goes with the run.
launcher="$(cd "$(dirname "$case_file")/../../.." && pwd)/scripts/test_launcher.sh"
checkout="$(mktemp -d /tmp/checkout-XXXXXX)"
mkdir -p "$checkout/build/bin"
cat >"$checkout/build/bin/probe_tests" <<'PROBE'
#!/usr/bin/env bash
made="$(mktemp -d /tmp/probe-root-XXXXXX)" || exit 3
[ -f "$PWD/marker" ] || exit 4
echo "ran in $PWD, made $made"
echo "$made" >"$PWD/made"
PROBE
chmod +x "$checkout/build/bin/probe_tests"
touch "$checkout/build/marker"
run probe 0 60 bash -c 'cd "$1" && exec "$2" "$3"' bash "$checkout/build" "$launcher" "$checkout/build/bin/probe_tests"
says "ran in $checkout/build, made /tmp/probe-root-"
made="$(cat "$checkout/build/made" 2>/dev/null)"
[ -n "$made" ] && [ ! -e "$made" ] || fail "the probe's root $made was made in the machine's /tmp or left behind"
rm -rf "$checkout"
