#!/usr/bin/env bash
# The window when its page's web process ends under it (SIGSEGV, as a crash would), on a private
# session bus in a display of its own, with a stand-in panel for the tray. A pending local
# install, resumed at start, keeps a job running (its installer waits). The web process is found
# among the program's own descendants, never by name alone.
#   reload:   one end; a new web process loads the page, which asks for its state again and
#             is drawn in the window; the program and the job go on; "Выход" ends it with 0.
#   repeated: three ends in a row, the first while the catalogue's answer is on its way (the
#             vendor service never answers); no fourth web process, the window's message
#             instead; the late answer is dropped; "Выход" still ends it.
#   gui_web_process_smoke.sh reload|repeated path/to/dravin path/to/e2e-tray-watcher
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  here=$(dirname "$(realpath "$0")")
  mode=$1
  dravin=$(realpath "$2")
  panel=$(realpath "$3")
  . "$here/desktop_session.sh"
  fresh_desktop_home
  data="$XDG_DATA_HOME/app.brevano.dravin"
  mkdir -p "$data" "$work/bin"
  : > "$work/app.ipa"
  printf '{"pending_jobs": [{"id": "j1", "kind": "install", "title": "Погода Север", "subtitle": "",
    "catalog_input": null, "local_path": "%s", "created_at": 1}]}' "$work/app.ipa" > "$data/cache.json"
  for tool in idevice_id ideviceinfo idevicepair ipatool; do
    printf '#!/bin/sh\nexit 1\n' > "$work/bin/$tool"
  done
  # The installer says who it is, then waits while it "installs".
  printf '#!/bin/sh\ncase "$*" in *-h*) echo "Usage: ideviceinstaller OPTIONS"; exit 0;; esac\necho $$ > "%s"\nexec sleep 300\n' \
    "$work/installer.pid" > "$work/bin/ideviceinstaller"
  chmod 755 "$work/bin"/*
  export PATH="$work/bin:$PATH" NO_AT_BRIDGE=1 GDK_BACKEND=x11 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin
  if [ "$mode" = repeated ]; then
    # A vendor service that takes the connection and never answers: the catalogue's answer is
    # on its way until the program's own time-out, long after its page has gone.
    python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True); time.sleep(300)' > "$work/service.port" &
    service=$!
    for _ in $(seq 100); do [ -s "$work/service.port" ] && break; sleep 0.05; done
    DRAVIN_TEST_SERVICE_URL="https://127.0.0.1:$(cat "$work/service.port")/dravin"
  fi
  export MODE="$mode" WORK="$work" DRAVIN_BIN="$dravin" PANEL_BIN="$panel"
  timeout 200 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$here/gui_web_process_smoke.sh" --inside
  status=$?
  [ -n "${service:-}" ] && kill "$service" 2>/dev/null
  if [ "$status" -ne 0 ]; then
    for log in output trace panel; do
      [ -e "$work/$log" ] && { echo "--- $log"; tail -n 40 "$work/$log"; }
    done
  fi
  exit "$status"
fi

. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/window_checks.sh"
trace="$WORK/trace"
# Ended: no such process, or only its exit status left for its parent.
gone() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# The web processes among the descendants of a process (through bubblewrap, where WebKit uses it).
web_processes() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && ! gone "$child" && echo "$child"
    web_processes "$child"
  done
}
web_process() { web_processes "$dravin" | head -n 1; }
# SIGSEGV as a crash would raise it. The JavaScript engine's own fault handler takes the first
# one (a signal from kill is no fault of its own, so it steps aside and returns): send it again
# until the process is gone.
crash() {
  local _
  for _ in $(seq 50); do
    gone "$1" && return 0
    kill -SEGV "$1" 2>/dev/null
    sleep 0.1
  done
  gone "$1"
}
new_web_process() {  # new_web_process OLD_PID: a running web process other than OLD_PID
  local pid
  pid=$(web_process)
  [ -n "$pid" ] && [ "$pid" != "$1" ]
}
count() { grep -cE -- "$1" "$trace" 2>/dev/null; }
at_least() { local n; n=$(count "$1"); [ "${n:-0}" -ge "$2" ]; }
said() { grep -qF -- "$1" "$WORK/output"; }
# What the screen shows, by its number of colours: a blank window has a handful, the plain GTK
# message a few hundred (its text), the page thousands.
colours() {
  import -window root "png:$WORK/shot.png" 2>/dev/null && identify -format %k "$WORK/shot.png" 2>/dev/null
}
page_drawn() { local n; n=$(colours); [ "${n:-0}" -gt 2000 ]; }
message_drawn() { local n; n=$(colours); [ "${n:-0}" -gt 20 ] && [ "$n" -lt 1500 ]; }
tray_quit() {
  local service layout item
  service=$(sed -n 's/^registered //p' "$WORK/panel" | tail -n 1)
  layout=$(gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout 0 "int32 -1" "@as []") || return 1
  item=$(printf '%s' "$layout" | grep -oE "\(([0-9]+), \{[^}]*'label': <'Выход'>" | grep -oE '^\([0-9]+' | tr -d '(')
  [ -n "$item" ] && gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event "$item" clicked "<int32 0>" 0 >/dev/null
}
ends_with() {  # ends_with STATUS: the program ends within 10 s; its code is STATUS
  local _
  for _ in $(seq 100); do
    kill -0 "$dravin" 2>/dev/null || break
    sleep 0.1
  done
  wait "$dravin"
  [ "$?" -eq "$1" ]
}

mkfifo "$WORK/panel-input"
exec 9<>"$WORK/panel-input"
"$PANEL_BIN" < "$WORK/panel-input" > "$WORK/panel" 2>&1 &
panel=$!
trap 'signal_children -TERM "$panel" "$dravin"' EXIT
within 100 grep -q watching "$WORK/panel"
DRAVIN_TEST_TRACE="$trace" "$DRAVIN_BIN" > "$WORK/output" 2>&1 &
dravin=$!

if [ "$MODE" = reload ]; then
  check "the page asked for its settings" within 300 at_least ' call [0-9]+ get_settings$' 1
  check "the job's install runs" within 300 test -s "$WORK/installer.pid"
  installer=$(cat "$WORK/installer.pid" 2>/dev/null)
  check "the page is drawn" within 100 page_drawn
  first=$(web_process)
  check "the program has a web process" test -n "$first"
  check "the web process ended" crash "$first"
  check "a new web process started" within 300 new_web_process "$first"
  check "standard error names the reason" within 100 said "Dravin: the page's web process crashed; loading the page again"
  check "the page was served again" within 300 at_least ' serve /index.html$' 2
  check "the page asked for its settings again" within 300 at_least ' call [0-9]+ get_settings$' 2
  check "and for the version, which was answered" within 300 at_least ' reply [0-9]+ \{"ok":true,"value":\{"version"' 2
  check "the window shows the page" within 100 page_drawn
  check "the program runs on" kill -0 "$dravin"
  check "the job's installer runs on" kill -0 "$installer"
  check "the installer was not started again" test "$(cat "$WORK/installer.pid")" = "$installer"
else
  previous=""
  for end in 1 2 3; do
    # The first end comes while the catalogue's answer is on its way.
    if [ "$end" -eq 1 ]; then
      check "the page asked for the catalogue" within 300 at_least ' call [0-9]+ fetch_catalog$' 1
    else
      check "the page was served again ($end)" within 300 at_least ' serve /index.html$' "$end"
    fi
    check "a web process runs before end $end" within 300 new_web_process "$previous"
    previous=$(web_process)
    check "web process $end ended" crash "$previous"
    check "end $end was seen" within 100 at_least 'web process ended: crashed$' "$end"
  done
  check "standard error says the page is not loaded again" \
    within 100 said "Dravin: the page's web process crashed, 3 times within 60 seconds; the page is not loaded again"
  check "the window was given the message" at_least ' page given up$' 1
  check "the window shows it instead of the page" within 100 message_drawn
  sleep 3
  check "no fourth web process started" test -z "$(web_process)"
  check "the page was not served a fourth time" test "$(count ' serve /index.html$')" -le 3
  check "the first page's catalogue answer came after its page had gone, and was dropped" \
    within 400 at_least '^[0-9]+ answer dropped: its page is gone$' 1
  check "the program runs on" kill -0 "$dravin"
fi
check "the item registered with the panel" within 300 grep -q registered "$WORK/panel"
check "Выход was clicked" tray_quit
check "Выход ended the program with code 0" ends_with 0

[ "$failures" -eq 0 ]
