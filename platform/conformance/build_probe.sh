#!/usr/bin/env bash
# Builds the probes with MinGW into the given program, replaced only once the
# build has succeeded. Used by the build (so that the suite's time limit is
# spent on running the probes) and by run.sh when the program is missing or
# older than a probe source.
#
#   build_probe.sh <compiler> <program>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cxx="$1" exe="$2"
mkdir -p "$(dirname "$exe")"
"$cxx" -std=c++20 -O1 -Wall -Wextra -static -o "$exe.tmp" "$here"/probes/*.cpp \
  -lole32 -loleaut32 -luser32 -luuid
mv "$exe.tmp" "$exe"
