#!/usr/bin/env bash
# Runs one scenario of the user-level suite: sources the suite's helpers,
# then the case, and ends non-zero when any check of the case failed.
#
#   run_case.sh BIN_DIR CASE_FILE
set -uo pipefail
bin="$(cd "$1" && pwd)"
case_file="$2"
case_name="$(basename "$case_file" .sh)"
. "$(dirname "$0")/lib.sh"
. "$case_file"
finish
