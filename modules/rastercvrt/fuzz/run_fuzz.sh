#!/bin/sh
# Builds the converter's libFuzzer targets with clang in their own build
# folder and runs each for a bounded time: JPEG decoding through the wrapper
# and the capability merge.
# Usage: run_fuzz.sh [seconds-each] [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
seconds=${1:-30}
build_dir=${2:-$source_dir/build/fuzz}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSCANNER_FUZZ=ON -DSCANNER_BUILD_TESTS=OFF -DSCANNER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target jpeg_decode_fuzz capability_merge_fuzz
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for name in jpeg_decode merge; do
  mkdir -p "$build_dir/converter_${name}_corpus"
  cp "$here/seeds/${name%_decode}"/* "$build_dir/converter_${name}_corpus"/ 2>/dev/null || true
done
PLATFORM_ROOT=$root "$build_dir/bin/jpeg_decode_fuzz" -max_total_time="$seconds" -max_len=65536 \
  -timeout=20 -rss_limit_mb=2048 "$build_dir/converter_jpeg_decode_corpus"
PLATFORM_ROOT=$root "$build_dir/bin/capability_merge_fuzz" -max_total_time="$seconds" -max_len=16384 \
  -timeout=20 -rss_limit_mb=2048 "$build_dir/converter_merge_corpus"
