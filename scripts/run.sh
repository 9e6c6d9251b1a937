#!/usr/bin/env bash
# The main job: build, then scan the simulated tray through the stack.
# The scan path is not there yet: this builds everything and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "Built into build/default/bin. Scanning from the simulated scanner is not available yet."
