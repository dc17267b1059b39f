#!/usr/bin/env bash
# `make fuzz`: every target of BUILD for RUNS runs, JOBS targets at a time at low priority.
# Failing inputs are kept in BUILD/fuzz-artifacts/<target>; the summary goes to
# BUILD/fuzz-report.txt as well.
# Usage: run_all.sh BUILD RUNS [JOBS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
runs=$2
jobs=${3:-1}
shift $(( $# >= 3 ? 3 : $# ))
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for corpus in "$here"/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
report="$build/fuzz-report.txt"
: >"$report"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} \
  nice -n 10 bash "$here/run_target.sh" "$build/fuzz/fuzz_{}" "$here/corpus/{}" "$runs" "$build/fuzz-artifacts/{}" \
  | tee -a "$report"
! grep -q FAILED "$report"
