#!/usr/bin/env bash
# The window's end-to-end run: a display of its own (Xvfb) and a private session bus, in which
# window_flow.py starts the window manager, a throwaway keyring, the stand-ins and the driver.
#   run_window_e2e.sh BUILD_DIR ARTIFACT_DIR
# The screenshots of every step stay in ARTIFACT_DIR/screenshots, the logs in ARTIFACT_DIR.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
artifacts=$2
rm -rf "$artifacts"
mkdir -p "$artifacts/screenshots"
artifacts=$(realpath "$artifacts")
export NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
exec timeout 280 xvfb-run -a -s "-screen 0 1280x860x24" dbus-run-session -- \
  python3 "$here/window_flow.py" "$build" "$artifacts"
