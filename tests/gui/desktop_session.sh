# Sourced by the scripts that start the desktop executable (after `set -uo pipefail`):
# a scratch folder $work removed on exit, fresh HOME and XDG folders in it, the session bus
# wrapper where there is one, and check() counting what fails in $failures (checks.sh).

work=$(mktemp -d)
# WebKit's helper processes may still be writing their caches for a moment after we exit.
trap 'rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }' EXIT

# HOME and the XDG folders under $work, so nothing of the user's own is read or written.
fresh_desktop_home() {
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A private session bus around the program, where dbus-run-session is installed.
session=()
if command -v dbus-run-session >/dev/null; then
  session=(dbus-run-session --)
fi

. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
