#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${1:-default}
cmake --preset "$preset"
cmake --build --preset "$preset"
# The XML store's fuzzer, for a bounded time, with clang (default build only).
if [ "$preset" = default ]; then
  shared/fuzz/run_fuzz.sh "${FUZZ_SECONDS:-60}" build/fuzz
fi
ctest --preset "$preset"
