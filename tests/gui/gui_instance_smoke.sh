#!/usr/bin/env bash
# One Dravin per user, with and without a tray host, on a private session bus in a display of
# its own with a window manager, a stand-in notification server and, for part of the run, a
# stand-in panel (a StatusNotifierWatcher whose host shows icons). A pending local install,
# resumed at every start, keeps a job running (its installer waits), and the page's own close
# (test hook DRAVIN_TEST_PROBE) asks the window to close during it.
#   - no host: the close minimises the window, the program runs on, the notification names the
#     minimised window; a second start brings the window back and ends with 0;
#   - a second start whose session bus accepts and never answers ends too, stopped by the
#     data-folder lock (code 1, the folder named on standard error);
#   - with the panel: the close hides into the tray; a second start brings the hidden window
#     back; when the panel goes away while the window is hidden, it is shown minimised.
#   gui_instance_smoke.sh path/to/dravin path/to/e2e-tray-watcher path/to/notification_stand_in
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  here=$(dirname "$(realpath "$0")")
  dravin=$(realpath "$1")
  panel=$(realpath "$2")
  notifications=$(realpath "$3")
  . "$here/desktop_session.sh"
  fresh_desktop_home
  data="$XDG_DATA_HOME/app.brevano.dravin"
  mkdir -p "$data" "$work/bin"
  : > "$work/app.ipa"
  # The pending job, resumed at every start.
  printf '{"pending_jobs": [{"id": "j1", "kind": "install", "title": "Погода Север", "subtitle": "",
    "catalog_input": null, "local_path": "%s", "created_at": 1}]}' "$work/app.ipa" > "$data/cache.json"
  # Device tools that find no device quickly, and an installer that waits while it "installs".
  for tool in idevice_id ideviceinfo idevicepair; do
    printf '#!/bin/sh\nexit 1\n' > "$work/bin/$tool"
  done
  printf '#!/bin/sh\ncase "$*" in *-h*) echo "Usage: ideviceinstaller OPTIONS"; exit 0;; esac\ntouch "%s"\nexec sleep 300\n' \
    "$work/installing" > "$work/bin/ideviceinstaller"
  printf '#!/bin/sh\nexit 1\n' > "$work/bin/ipatool"
  chmod 755 "$work/bin"/*
  export PATH="$work/bin:$PATH" NO_AT_BRIDGE=1 GDK_BACKEND=x11 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin
  export WORK="$work" DATA="$data" DRAVIN_BIN="$dravin" PANEL_BIN="$panel" NOTIFICATIONS_BIN="$notifications"
  timeout 220 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$here/gui_instance_smoke.sh" --inside
  status=$?
  if [ "$status" -ne 0 ]; then
    for log in first second third panel notes openbox; do
      [ -e "$work/$log.out" ] && { echo "--- $log"; tail -n 30 "$work/$log.out"; }
    done
  fi
  exit "$status"
fi

. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/window_checks.sh"
window_is() {  # window_is Normal|Iconic|Hidden
  local id state
  id=$(window_id)
  [ -n "$id" ] || return 1
  state=$(xprop -id "$id" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p')
  case "$1" in
    Hidden) [ "$state" != Normal ] && [ "$state" != Iconic ] && xwininfo -id "$id" | grep -q IsUnMapped ;;
    *) [ "$state" = "$1" ] ;;
  esac
}
notified() { grep -qxF -- "notify $1" "$WORK/notes.out" 2>/dev/null; }
start_first() {  # start_first LOG: a start whose page closes the window once it is up
  rm -f "$WORK/installing"
  DRAVIN_TEST_PROBE=1 "$DRAVIN_BIN" > "$WORK/$1.out" 2>&1 &
  first=$!
  started+=("$first")
}
end_first() {
  signal_children -9 "$first"
  wait "$first" 2>/dev/null
  within 100 name_free
}
second_start() {  # second_start LOG: answers the exit code
  timeout 60 "$DRAVIN_BIN" > "$WORK/$1.out" 2>&1
}

# The stand-ins run until their input ends: when this script does, or when told.
mkfifo "$WORK/stand-ins" "$WORK/panel-input"
exec 8<>"$WORK/stand-ins" 9<>"$WORK/panel-input"
started=()
trap 'signal_children -TERM "${started[@]}"' EXIT
openbox > "$WORK/openbox.out" 2>&1 &
started+=($!)
within 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
"$NOTIFICATIONS_BIN" < "$WORK/stand-ins" > "$WORK/notes.out" 2>&1 &
started+=($!)
within 100 grep -q serving "$WORK/notes.out"

# No tray host.
start_first first
check "the resumed job's install runs" within 600 test -e "$WORK/installing"
check "without a tray host the close minimised the window" within 600 window_is Iconic
check "the notification names the minimised window" \
  within 300 notified "Dravin свёрнут|Загрузка продолжается в фоне. Окно Dravin свёрнуто на панель задач."
check "the program runs on" kill -0 "$first"
second_start second
status=$?
check "a second start ended with 0 (was $status)" test "$status" -eq 0
check "the second start brought the minimised window back" within 300 window_is Normal
check "the first program runs on" kill -0 "$first"

# A second start whose bus accepts and never answers.
dbus-daemon --session --nofork --nopidfile --print-address=1 --address="unix:path=$WORK/frozen-bus" \
  > "$WORK/frozen-address" 2>&1 &
frozen=$!
started+=("$frozen")
within 100 test -s "$WORK/frozen-address"
kill -STOP "$frozen"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$WORK/frozen-address") second_start third
status=$?
check "a start on a bus that never answers ended with 1 (was $status)" test "$status" -eq 1
check "it named the data folder on standard error" \
  grep -qF "the data folder \"$DATA\" is in use by another running Dravin" "$WORK/third.out"
check "the first program runs on" kill -0 "$first"
kill -CONT "$frozen"
kill "$frozen"
end_first

# A panel whose host shows the icon.
"$PANEL_BIN" < "$WORK/panel-input" > "$WORK/panel.out" 2>&1 &
panel=$!
started+=("$panel")
within 100 grep -q watching "$WORK/panel.out"
start_first first-with-panel
check "the item registered with the panel" within 600 grep -q registered "$WORK/panel.out"
check "with a host the close hid the window into the tray" within 600 window_is Hidden
check "the tray notification was shown" \
  within 300 notified "Dravin в трее|Загрузка продолжается в фоне. Нажмите на иконку Dravin в трее, чтобы открыть приложение."
second_start second-with-panel
status=$?
check "a second start ended with 0 (was $status)" test "$status" -eq 0
check "the second start brought the hidden window back" within 300 window_is Normal
end_first

# The panel goes away while the window is hidden.
start_first first-panel-leaves
check "the close hid the window into the tray again" within 600 window_is Hidden
kill "$panel"
check "without the panel the hidden window is shown minimised" within 300 window_is Iconic
end_first

[ "$failures" -eq 0 ]
