#!/bin/sh
# Builds the adapter's libFuzzer target with clang in the fuzz build folder
# (configured as shared/fuzz/run_fuzz.sh configures it) and runs it for a
# bounded time over the seed documents beside this script.
# Usage: run_fuzz.sh [seconds] [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
seconds=${1:-30}
build_dir=${2:-$source_dir/build/fuzz}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSCANNER_FUZZ=ON -DSCANNER_BUILD_TESTS=OFF -DSCANNER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target control_fuzz
corpus=$build_dir/control_corpus
mkdir -p "$corpus"
cp "$here"/seeds/*.xml "$corpus"/
# The fuzzer makes its own machine root; the service it starts is stopped
# when it ends.
"$build_dir/bin/control_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$build_dir/control_" "$corpus"
