#!/usr/bin/env bash
# The desktop executable over state files that cannot be read as files: window.json a named
# pipe or a link to /dev/zero, settings.json a named pipe. Every start shows its window at the
# configured size (1180 × 760) and stays small; with the settings a pipe, the page's
# get_settings is answered. A good window.json first, so the size check can tell the two apart.
#   gui_state_files_smoke.sh path/to/dravin
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  here=$(dirname "$(realpath "$0")")
  dravin=$(realpath "$1")
  . "$here/desktop_session.sh"
  fresh_desktop_home
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin
  export WORK="$work" DRAVIN_BIN="$dravin"
  timeout 220 xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" "$here/gui_state_files_smoke.sh" --inside
  status=$?
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.out; do
      [ -e "$log" ] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }
    done
  fi
  exit "$status"
fi

. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/window_checks.sh"
window_size() {
  xwininfo -id "$(window_id)" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }'
}
# The most memory the program has held, in kB.
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$program/status"; }
# The page's get_settings call has its answer in the trace (the answer itself is withheld).
settings_answered() {
  local id
  id=$(awk '$2 == "call" && $4 == "get_settings" { print $3; exit }' "$1")
  [ -n "$id" ] && grep -qE "^[0-9]+ reply $id " "$1"
}

# run_case NAME PREPARE: starts the program on a data folder that PREPARE fills; checks the
# window shows and the program stays small.
run_case() {
  local name=$1 prepare=$2
  export XDG_DATA_HOME="$WORK/$name-data"
  data="$XDG_DATA_HOME/app.brevano.dravin"
  mkdir -p "$data"
  chmod 700 "$data"
  "$prepare"
  DRAVIN_TEST_TRACE="$WORK/$name.trace" "$DRAVIN_BIN" > "$WORK/$name.out" 2>&1 &
  program=$!
  check "$name: its window is shown" within 600 only_window_of "$program"
  local peak
  peak=$(peak_kb)
  check "$name: the program stayed below 1 GiB (peak ${peak:-?} kB)" test "${peak:-9999999}" -lt 1048576
}
end_case() {
  signal_children -9 "$program"
  wait "$program" 2>/dev/null
}
# The X window holds GTK's frame around the inner size; learnt from the saved size.
frame_w=0
frame_h=0
check_inner() {  # check_inner NAME WIDTHxHEIGHT
  local want="$((${2%x*} + frame_w))x$((${2#*x} + frame_h))" shown
  shown=$(window_size)
  check "$1: at the configured $2 inside its frame (was $shown)" test "$shown" = "$want"
}

good_window() { printf '{"width": 1300, "height": 800, "maximized": false}' > "$data/window.json"; }
window_pipe() { mkfifo "$data/window.json"; }
window_zero() { ln -s /dev/zero "$data/window.json"; }
settings_pipe() { mkfifo "$data/settings.json"; }

run_case saved-size good_window
saved=$(window_size)
end_case
frame_w=$((${saved%x*} - 1300))
frame_h=$((${saved#*x} - 800))
check "saved-size: the saved 1300x800 was restored (was $saved)" \
  test "$frame_w" -ge 0 -a "$frame_w" -le 40 -a "$frame_h" -ge 0 -a "$frame_h" -le 40

run_case window-pipe window_pipe
check_inner window-pipe 1180x760
end_case
run_case window-zero window_zero
check_inner window-zero 1180x760
end_case
run_case settings-pipe settings_pipe
check_inner settings-pipe 1180x760
check "settings-pipe: the page's get_settings was answered" within 600 settings_answered "$WORK/settings-pipe.trace"
end_case

[ "$failures" -eq 0 ]
