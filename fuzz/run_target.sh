#!/usr/bin/env bash
# Runs one fuzz target: every seed once, whole, then RUNS inputs grown from the seeds (at most
# FUZZ_MAX_LEN bytes each; FUZZ_MAX_TIME seconds at most when set). Inputs it finds go to a scratch folder, never into the committed
# seeds; a failing input is kept in ARTIFACTS (default: the scratch folder, then kept).
# Prints one line: "<target>: <runs> runs, <seconds> s, ok|FAILED".
# Usage: run_target.sh BINARY SEED_FOLDER RUNS [ARTIFACTS]
set -euo pipefail
binary=$1
seeds=$2
runs=$3
name=$(basename "$binary")
scratch=$(mktemp -d)
keep_scratch=0
trap '[ "$keep_scratch" = 1 ] || rm -rf "$scratch"' EXIT
artifacts=${4:-$scratch/artifacts}
[ -n "${4:-}" ] || keep_scratch_on_failure=1
mkdir -p "$artifacts" "$scratch/corpus"
options=(-rss_limit_mb=2560 -timeout=60 "-artifact_prefix=$artifacts/")
limits=(-runs="$runs" -max_len="${FUZZ_MAX_LEN:-4096}")
[ -z "${FUZZ_MAX_TIME:-}" ] || limits+=(-max_total_time="$FUZZ_MAX_TIME")
log="$scratch/log"
start=$(date +%s%N)

executed() { grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0; }
seconds() { echo $(( ($(date +%s%N) - start) / 1000000000 )); }
failed() {
  tail -n 60 "$log" >&2
  keep_scratch=${keep_scratch_on_failure:-0}
  echo "$name: $(executed) runs, $(seconds) s, FAILED ($1; inputs in $artifacts)"
  exit 1
}

"$binary" "${options[@]}" "$seeds"/* >"$log" 2>&1 || failed "a seed"
"$binary" "${options[@]}" "${limits[@]}" -print_final_stats=1 \
  "$scratch/corpus" "$seeds" >"$log" 2>&1 || failed "a fuzzed input"
echo "$name: $(executed) runs, $(seconds) s, ok"
