#!/usr/bin/env bash
# The desktop executable's tray on a private session bus, against a stand-in
# StatusNotifierWatcher that behaves as a panel: the item registers, its tooltip is "Dravin",
# its exported menu holds "Открыть Dravin", a separator and "Выход", a left click (Activate) is
# answered, and "Выход" ends the program with code 0 (nothing else would end it here).
#   gui_tray_smoke.sh path/to/dravin path/to/tray_watcher_stand_in
set -uo pipefail
dravin=$(realpath "$1")
stand_in=$(realpath "$2")
. "$(dirname "$0")/desktop_session.sh"

fresh_desktop_home

export NO_AT_BRIDGE=1 DRAVIN_STAND_IN="$stand_in" DRAVIN_BIN="$dravin" WORK="$work"
timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  "$DRAVIN_STAND_IN" > "$WORK/panel" 2>&1 &
  for _ in $(seq 100); do grep -q watching "$WORK/panel" && break; sleep 0.05; done
  timeout 60 "$DRAVIN_BIN" > "$WORK/output" 2>&1
  echo $? > "$WORK/status"
  wait
' >/dev/null 2>&1

said() { grep -qxF -- "$1" "$work/panel" 2>/dev/null; }

check "the item registered with the watcher" said "registered"
check "the tooltip is Dravin" said "tooltip Dravin"
check "the menu holds the two items and a separator" said "menu Открыть Dravin|-|Выход"
check "a left click was answered" said "activated"
check "Выход was clicked" said "quit clicked"
check "Выход ended the program with code 0" test "$(cat "$work/status" 2>/dev/null)" = 0

if [ "$failures" -gt 0 ]; then
  echo "--- panel"; cat "$work/panel" 2>/dev/null
  echo "--- output"; tail -n 40 "$work/output" 2>/dev/null
  exit 1
fi
