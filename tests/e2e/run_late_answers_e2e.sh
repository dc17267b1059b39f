#!/usr/bin/env bash
# Late answers to the page's command calls, through the window: a display of its own (Xvfb)
# and a private session bus, in which late_answers.py starts the window manager, a throwaway
# keyring and the driver; with VALGRIND set, the program runs under its memory checker.
#   [VALGRIND=PATH] run_late_answers_e2e.sh BUILD_DIR ARTIFACT_DIR
set -uo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
artifacts=$2
rm -rf "$artifacts"
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
export NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
exec timeout ${DRAVIN_LATE_TIMEOUT:-580} xvfb-run -a -s "-screen 0 1280x860x24" dbus-run-session -- \
  python3 "$here/late_answers.py" "$build" "$artifacts"
