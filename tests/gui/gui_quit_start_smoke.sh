#!/usr/bin/env bash
# A start while the running Dravin is ending, on a private session bus in a display of its own
# with a window manager, a stand-in panel (a StatusNotifierWatcher whose host shows icons) and
# a throwaway gnome-keyring:
#   - a start 50 ms after the tray's "Выход" ends with one Dravin window on screen, the new
#     program's, and the new program owns the name;
#   - with the keyring stopped (SIGSTOP by its own pid), the page's own passphrase call waits on
#     it and the window closes (test hook DRAVIN_TEST_PROBE=store): the ending program lets go
#     of its name, and a start 1 s later ends with one Dravin window on screen, the new one's.
#   gui_quit_start_smoke.sh path/to/dravin path/to/e2e-tray-watcher
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  here=$(dirname "$(realpath "$0")")
  dravin=$(realpath "$1")
  panel=$(realpath "$2")
  . "$here/desktop_session.sh"
  fresh_desktop_home
  mkdir -p "$work/bin"
  # Device tools that find no device quickly, and no App Store client.
  for tool in idevice_id ideviceinfo idevicepair ideviceinstaller ipatool; do
    printf '#!/bin/sh\nexit 1\n' > "$work/bin/$tool"
  done
  chmod 755 "$work/bin"/*
  export PATH="$work/bin:$PATH" NO_AT_BRIDGE=1 GDK_BACKEND=x11 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin
  export WORK="$work" DRAVIN_BIN="$dravin" PANEL_BIN="$panel"
  timeout 220 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$here/gui_quit_start_smoke.sh" --inside
  status=$?
  if [ "$status" -ne 0 ]; then
    for log in first-quit second-quit first-close trace second-close panel keyring openbox; do
      [ -e "$work/$log.out" ] && { echo "--- $log"; tail -n 30 "$work/$log.out"; }
    done
  fi
  exit "$status"
fi

. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/window_checks.sh"
start() {  # start LOG [VARIABLE=VALUE...]: a start in the background, its pid in $started_pid
  local log=$1
  shift
  env "$@" "$DRAVIN_BIN" > "$WORK/$log.out" 2>&1 &
  started_pid=$!
  started+=("$started_pid")
}
finish() {  # finish PID: ends a program of ours and waits until its name is free
  signal_children -9 "$1"
  wait "$1" 2>/dev/null
  within 100 name_free
}
# The tray item the program registered last, as the panel saw it.
tray_service() { sed -n 's/^registered //p' "$WORK/panel.out" | tail -n 1; }
tray_registered_by() {
  local service
  service=$(tray_service)
  [ -n "$service" ] && gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "${service%%/*}" 2>/dev/null | grep -qx "(uint32 $1,)"
}
press_tray_quit() {
  local service layout id
  service=$(tray_service)
  layout=$(gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []') || return 1
  id=$(printf '%s' "$layout" | grep -o "([0-9]*, {[^}]*'label': <'Выход'>" | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] && gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 > /dev/null
}

mkfifo "$WORK/panel-input"
exec 9<>"$WORK/panel-input"
started=()
keyring=
trap '[ -n "$keyring" ] && kill -CONT "$keyring" 2>/dev/null; signal_children -TERM "${started[@]}"' EXIT
openbox > "$WORK/openbox.out" 2>&1 &
started+=($!)
within 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
"$PANEL_BIN" < "$WORK/panel-input" > "$WORK/panel.out" 2>&1 &
started+=($!)
within 100 grep -q watching "$WORK/panel.out"
# The keyring daemon stays in the foreground, so that $! is its own pid.
printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets > "$WORK/keyring.out" 2>&1 &
keyring=$!
started+=("$keyring")
check "the keyring serves the Secret Service" within 100 sh -c 'gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true'

# A start 50 ms after the tray's "Выход".
start first-quit
first=$started_pid
check "the first program's window is up" within 600 only_window_of "$first"
check "its tray item registered with the panel" within 600 tray_registered_by "$first"
check "Выход was clicked in the tray menu" press_tray_quit
sleep 0.05
start second-quit
second=$started_pid
check "the start after Выход ended with one Dravin window on screen, its own" within 600 only_window_of "$second"
check "the program that quit has ended" within 600 ended "$first"
check "the new program owns the name" within 100 name_owned_by "$second"
check "the new program runs on" kill -0 "$second"
finish "$second"

# A start 1 s after a close while a store call waits.
kill -STOP "$keyring"
start first-close DRAVIN_TEST_PROBE=store DRAVIN_TEST_TRACE="$WORK/trace.out"
first=$started_pid
check "the first program's window is up" within 600 only_window_of "$first"
check "the page asked for the passphrase" within 300 grep -q ' call "store" get_ipatool_random_passphrase$' "$WORK/trace.out"
check "the close took the window off the screen" within 300 no_window_shown
check "the passphrase call was still waiting" sh -c "! grep -q ' reply .store. ' '$WORK/trace.out'"
check "the closing program let go of its name" within 100 name_free
sleep 1
start second-close
second=$started_pid
check "the start after the close ended with one Dravin window on screen, its own" \
  within 600 only_window_of "$second"
check "the closed program has ended" within 600 ended "$first"
check "the new program runs on" kill -0 "$second"
kill -CONT "$keyring"
finish "$second"

[ "$failures" -eq 0 ]
