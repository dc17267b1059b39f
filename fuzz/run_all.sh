#!/usr/bin/env bash
# `make fuzz`: every target of BUILD for RUNS runs at low priority, JOBS processes at a time.
# Each target's runs are spread over FUZZ_WORKERS libFuzzer workers (default: all JOBS, so the
# targets take turns); with fewer workers, JOBS / FUZZ_WORKERS targets run side by side. A
# target's runs are the sum over its workers (see run_target.sh), so `make fuzz
# FUZZ_RUNS=10000000 FUZZ_JOBS=4` makes 10 million runs per target, 2.5 million per worker.
# Failing inputs are kept in BUILD/fuzz-artifacts/<target>; the summary (one line per target:
# runs, seconds, result) goes to BUILD/fuzz-report.txt as well.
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
workers=${FUZZ_WORKERS:-$jobs}
[ "$workers" -ge 1 ] && [ "$workers" -le "$jobs" ] || workers=$jobs
side_by_side=$(( jobs / workers ))
report="$build/fuzz-report.txt"
: >"$report"
printf '%s\n' "${targets[@]}" | FUZZ_WORKERS=$workers xargs -P "$side_by_side" -I{} \
  nice -n 10 bash "$here/run_target.sh" "$build/fuzz/fuzz_{}" "$here/corpus/{}" "$runs" "$build/fuzz-artifacts/{}" \
  | tee -a "$report"
! grep -q FAILED "$report"
