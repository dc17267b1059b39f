#!/usr/bin/env bash
# Starts the real desktop executable under Xvfb with fresh HOME and XDG folders and checks:
# the page's bundle runs and calls the backend, an inline script and a frame are refused by the page's
# policy, get_app_version_info is answered (also as the page's promise sees it), a malformed
# message is refused, closing the window writes window.json with the minimum size (the file
# starts below it), and a first start makes the data folder private. The window is closed
# through the page's own bridge call (test hook DRAVIN_TEST_PROBE, see src/main/gui/test_hooks.h).
#   gui_smoke.sh path/to/dravin
set -uo pipefail
dravin=$(realpath "$1")
. "$(dirname "$0")/desktop_session.sh"

fresh_desktop_home
data="$XDG_DATA_HOME/app.brevano.dravin"
mkdir -p "$data"
printf '{"width": 500, "height": 300}' > "$data/window.json"

trace="$work/trace"
NO_AT_BRIDGE=1 DRAVIN_TEST_TRACE="$trace" DRAVIN_TEST_PROBE=1 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin timeout 90 \
  xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" "$dravin" >"$work/output" 2>&1
status=$?

# A first start without a data folder: the folder that will hold the accounts is private,
# though the web view's own processes also make folders in it.
first_data="$work/first-data"
XDG_DATA_HOME="$first_data" NO_AT_BRIDGE=1 DRAVIN_TEST_PROBE=1 DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:1/dravin timeout 90 \
  xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" "$dravin" >>"$work/output" 2>&1

has() { grep -qF -- "$1" "$trace" 2>/dev/null; }
lacks() { ! grep -qF -- "$1" "$trace" 2>/dev/null; }

version_answered() {
  local id
  id=$(awk '$2 == "call" && $4 == "get_app_version_info" { print $3; exit }' "$trace")
  [ -n "$id" ] && has "reply $id {\"ok\":true,\"value\":{\"version\":\"1.0.1\",\"build\":\"1\",\"beta\":true}}"
}
window_file_written() {
  [ "$(cat "$data/window.json")" = "$(printf '{\n  "width": 980,\n  "height": 640,\n  "maximized": false\n}')" ]
}

check "the program ended with exit code 0 (was $status)" test "$status" -eq 0
check "the page was served" has "serve /index.html"
check "the script bundle was served" grep -qE '^[0-9]+ serve /assets/.*\.js$' "$trace"
check "the page called the backend" grep -qE '^[0-9]+ call [0-9]+ ' "$trace"
check "the bundle ran" has "call 0 probe:bundle-ran"
check "an inline script was refused by the policy" has "call 0 probe:violation:script-src"
check "the inline script did not run" lacks "probe:inline-ran"
check "a frame of the page itself was refused by the policy" has "call 0 probe:violation:frame-src"
check "get_app_version_info was answered" version_answered
check "the page's promise got the answer" has "call 0 probe:version:1.0.1"
check "a malformed message was refused" has "call 0 probe:malformed:true"
check "an unknown command was refused as not found" has 'reply 0 {"ok":false,"error":"Command probe:done not found"}'
check "the close went through the bridge" has 'reply 0 {"ok":true,"value":null}'
check "closing wrote window.json with the minimum size" window_file_written
check "a first start made the data folder private" \
  test "$(stat -c %a "$first_data/app.brevano.dravin" 2>/dev/null)" = 700

if [ "$failures" -gt 0 ]; then
  echo "--- trace"; cat "$trace" 2>/dev/null
  echo "--- window.json"; cat "$data/window.json"; echo
  echo "--- output"; tail -n 40 "$work/output"
  exit 1
fi
