#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${1:-default}
cmake --preset "$preset"
cmake --build --preset "$preset"
# The 32-bit build of the deliverables that ship 32-bit and of what their
# processes load: `machine install` installs it where the kernel runs 32-bit
# programs (its tests say in one line where it does not), so it is built
# before the tests.
if [ "$preset" = default ]; then
  cmake --preset i386
  cmake --build --preset i386
fi
# The XML store's fuzzer, for a bounded time, with clang (default build only).
if [ "$preset" = default ]; then
  shared/fuzz/run_fuzz.sh "${FUZZ_SECONDS:-60}" build/fuzz
  # The converter's JPEG decoding and capability merge, 30 s each.
  modules/rastercvrt/fuzz/run_fuzz.sh "${CONVERTER_FUZZ_SECONDS:-30}" build/fuzz
  # Settings requests through the adapter's Control export on an opened device.
  adapter/fuzz/run_fuzz.sh "${ADAPTER_FUZZ_SECONDS:-30}" build/fuzz
fi
ctest --preset "$preset"
