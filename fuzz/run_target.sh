#!/usr/bin/env bash
# Runs one fuzz target: every seed once, whole, then RUNS inputs grown from the seeds (at most
# FUZZ_MAX_LEN bytes each; FUZZ_MAX_TIME seconds at most when set). Inputs it finds go to a scratch folder, never into the committed
# seeds; a failing input is kept in ARTIFACTS (default: the scratch folder, then kept).
# With FUZZ_WORKERS=N (N > 1) the runs are spread over N libFuzzer workers (-jobs=N -workers=N)
# sharing one scratch corpus: each worker makes ceil(RUNS / N) runs, and the runs reported are
# the sum of what each worker says it executed (stat::number_of_executed_units).
# Prints one line: "<target>: <runs> runs, <seconds> s, ok|FAILED".
# Usage: run_target.sh BINARY SEED_FOLDER RUNS [ARTIFACTS]
set -euo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seeds=$(cd "$2" && pwd)
runs=$3
workers=${FUZZ_WORKERS:-1}
name=$(basename "$binary")
scratch=$(mktemp -d)
keep_scratch=0
trap '[ "$keep_scratch" = 1 ] || rm -rf "$scratch"' EXIT
artifacts=${4:-$scratch/artifacts}
[ -n "${4:-}" ] || keep_scratch_on_failure=1
mkdir -p "$artifacts" "$scratch/corpus"
artifacts=$(cd "$artifacts" && pwd)
# A run allocates kilobytes, so a 16 MiB quarantine still holds every block a run frees; the
# default 256 MiB, with freed pages handed back to the system, made each allocation touch
# fresh pages, and page faults were most of the time of the allocation-heavy targets.
export ASAN_OPTIONS="quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
options=(-rss_limit_mb=2560 -timeout=60 "-artifact_prefix=$artifacts/")
if [ "$workers" -gt 1 ]; then
  limits=(-runs=$(( (runs + workers - 1) / workers )) -jobs="$workers" -workers="$workers")
else
  limits=(-runs="$runs")
fi
limits+=(-max_len="${FUZZ_MAX_LEN:-4096}")
[ -z "${FUZZ_MAX_TIME:-}" ] || limits+=(-max_total_time="$FUZZ_MAX_TIME")
log="$scratch/log"
start=$(date +%s%N)

# Workers write fuzz-<n>.log into the folder they start in; the first process copies each
# worker's log into its own once the worker ends, so its log holds every worker's count.
executed() {
  grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{ sum += $2 } END { print sum + 0 }'
}
seconds() { echo $(( ($(date +%s%N) - start) / 1000000000 )); }
failed() {
  tail -n 60 "$log" >&2
  keep_scratch=${keep_scratch_on_failure:-0}
  echo "$name: $(executed) runs, $(seconds) s, FAILED ($1; inputs in $artifacts)"
  exit 1
}

"$binary" "${options[@]}" "$seeds"/* >"$log" 2>&1 || failed "a seed"
(cd "$scratch" && "$binary" "${options[@]}" "${limits[@]}" -print_final_stats=1 "$scratch/corpus" "$seeds") \
  >"$log" 2>&1 || failed "a fuzzed input"
echo "$name: $(executed) runs, $(seconds) s, ok"
