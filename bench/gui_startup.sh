#!/usr/bin/env bash
# Start-up and memory of the desktop program against WebKitGTK's own MiniBrowser opening the
# same index.html (served over loopback HTTP), side by side in one Xvfb session.
#
#   bench/gui_startup.sh [RUNS]          (default 5 runs of each, alternating)
#
# Measured per run, from the moment the process is started:
#   - page call: the page's first backend call (dravin only; MiniBrowser has no backend);
#   - logo:      the request for the logo, which the page makes once its script has run and
#                drawn the sidebar; the same marker for both programs;
#   - RSS, PSS:  summed over the program and all its child processes (WebKit's web and
#                network processes), 4 s after the logo request.
# Environment: DRAVIN (default build/dravin), MINIBROWSER, DIST (default frontend-dist).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
dravin=$(realpath "${DRAVIN:-build/dravin}")
minibrowser=${MINIBROWSER:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}
dist=$(realpath "${DIST:-frontend-dist}")
settle=4

if [ -z "${DRAVIN_BENCH_INSIDE:-}" ]; then
  for tool in xvfb-run node; do
    command -v "$tool" >/dev/null || { echo "gui_startup: $tool is needed" >&2; exit 1; }
  done
  [ -x "$dravin" ] || { echo "gui_startup: no $dravin (build it first)" >&2; exit 1; }
  [ -x "$minibrowser" ] || { echo "gui_startup: no $minibrowser (Debian: libwebkit2gtk-4.1-0)" >&2; exit 1; }
  session=()
  command -v dbus-run-session >/dev/null && session=(dbus-run-session --)
  # The accessibility bridge is off for both programs: it only adds bus traffic here.
  # The session bus's own chatter on standard error is dropped.
  NO_AT_BRIDGE=1 DRAVIN_BENCH_INSIDE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" "$0" "$@" \
    2> >(grep -v -e '^dbus-daemon' -e '^SpiRegistry' >&2) | grep -v '^SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now_us() { date +%s%6N; }

descendants() {  # the pid and all its children, recursively
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do descendants "$child"; done
}

memory_kib() {  # "RSS PSS" in KiB over the tree
  local rss=0 pss=0 pid value
  for pid in $(descendants "$1"); do
    value=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    rss=$((rss + ${value:-0}))
    value=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    pss=$((pss + ${value:-0}))
  done
  echo "$rss $pss"
}

wait_for_line() {  # wait_for_line FILE PATTERN: prints the line's time stamp (first field)
  local file=$1 pattern=$2 line
  for _ in $(seq 1 600); do
    line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then echo "${line%% *}"; return 0; fi
    sleep 0.05
  done
  echo "gui_startup: timed out waiting for /$pattern/ in $file" >&2
  return 1
}

stop_tree() {
  local pids
  pids=$(descendants "$1")
  kill $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

fresh_home() {
  rm -rf "$work/env"
  mkdir -p "$work/env/home" "$work/env/data" "$work/env/cache" "$work/env/config" "$work/env/run"
  chmod 700 "$work/env/run"
}

run_dravin() {
  fresh_home
  local trace="$work/trace" start call logo pid
  rm -f "$trace"
  start=$(now_us)
  HOME="$work/env/home" XDG_DATA_HOME="$work/env/data" XDG_CACHE_HOME="$work/env/cache" \
    XDG_CONFIG_HOME="$work/env/config" XDG_RUNTIME_DIR="$work/env/run" DRAVIN_TEST_TRACE="$trace" \
    DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin \
    "$dravin" >/dev/null 2>&1 &
  pid=$!
  call=$(wait_for_line "$trace" '^[0-9]+ call ')
  logo=$(wait_for_line "$trace" '^[0-9]+ serve /assets/dravin-icon')
  sleep "$settle"
  echo "dravin $(((call - start) / 1000)) $(((logo - start) / 1000)) $(memory_kib "$pid")"
  stop_tree "$pid"
  # The next run must find the program's bus name free, or it would hand over to this one.
  for _ in $(seq 50); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus       --method org.freedesktop.DBus.NameHasOwner app.brevano.dravin 2>/dev/null | grep -q true || break
    sleep 0.1
  done
}

port=$((20000 + RANDOM % 20000))
requests="$work/requests"
: >"$requests"
node bench/serve_dist.mjs "$dist" "$port" "$requests" &
server_pid=$!
sleep 0.5

run_minibrowser() {
  fresh_home
  local start logo pid
  : >"$requests"
  start=$(now_us)
  HOME="$work/env/home" XDG_DATA_HOME="$work/env/data" XDG_CACHE_HOME="$work/env/cache" \
    XDG_CONFIG_HOME="$work/env/config" XDG_RUNTIME_DIR="$work/env/run" \
    "$minibrowser" "http://127.0.0.1:$port/index.html" >/dev/null 2>&1 &
  pid=$!
  logo=$(wait_for_line "$requests" '^[0-9]+ /assets/dravin-icon')
  sleep "$settle"
  echo "minibrowser - $(((logo - start) / 1000)) $(memory_kib "$pid")"
  stop_tree "$pid"
}

results="$work/results"
for run in $(seq 1 "$runs"); do
  run_dravin >>"$results"
  run_minibrowser >>"$results"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v name="$1" -v col="$2" '$1 == name { print $col }' "$results" | median; }

d_call=$(column_of dravin 2); d_logo=$(column_of dravin 3); d_rss=$(column_of dravin 4); d_pss=$(column_of dravin 5)
m_logo=$(column_of minibrowser 3); m_rss=$(column_of minibrowser 4); m_pss=$(column_of minibrowser 5)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "runs: $runs of each, medians (WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'))"
printf '%-28s %12s %12s %8s\n' "" "dravin" "MiniBrowser" "ratio"
printf '%-28s %12s %12s %8s\n' "start to first page call ms" "$d_call" "-" "-"
printf '%-28s %12s %12s %8s\n' "start to logo request ms" "$d_logo" "$m_logo" "$(ratio "$d_logo" "$m_logo")"
printf '%-28s %12s %12s %8s\n' "RSS of all processes MiB" "$((d_rss / 1024))" "$((m_rss / 1024))" "$(ratio "$d_rss" "$m_rss")"
printf '%-28s %12s %12s %8s\n' "PSS of all processes MiB" "$((d_pss / 1024))" "$((m_pss / 1024))" "$(ratio "$d_pss" "$m_pss")"
