#!/bin/sh
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time: the XML store for [seconds], the settings request
# path for $SETTINGS_FUZZ_SECONDS (30 by default).
# Usage: run_fuzz.sh [seconds] [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
seconds=${1:-60}
build_dir=${2:-$source_dir/build/fuzz}
corpus=$build_dir/xmlstore_corpus
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSCANNER_FUZZ=ON -DSCANNER_BUILD_TESTS=OFF -DSCANNER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target xmlstore_fuzz settings_fuzz
mkdir -p "$corpus"
# Seeds: a few documents with expressions after a NUL byte.
printf '<?xml version="1.0"?><a x="1"><b>t</b><b/></a>\000/a/b\000..\000@x' > "$corpus/seed1"
printf '<r xmlns="urn:s"><n>1</n><!--c--><?p d?><![CDATA[x]]></r>\000//node()\000/r/*[1]' > "$corpus/seed2"
printf '<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>\000/a/text()' > "$corpus/seed3"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
PLATFORM_ROOT=$root "$build_dir/bin/xmlstore_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 "$corpus"
settings_corpus=$build_dir/settings_corpus
mkdir -p "$settings_corpus"
cp "$source_dir"/adapter/settings/fuzz/seeds/*.xml "$settings_corpus"/
PLATFORM_ROOT=$root "$build_dir/bin/settings_fuzz" -max_total_time="${SETTINGS_FUZZ_SECONDS:-30}" -max_len=8192 \
  -timeout=20 -rss_limit_mb=2048 "$settings_corpus"
