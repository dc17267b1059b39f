# Sourced inside the window tests' own session (display, window manager, session bus): waits
# and what is on screen and on the bus.

# within TENTHS COMMAND...: whether the command succeeds within TENTHS tenths of a second.
within() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The program's windows (not its small helper windows of the same name), one id a line.
dravin_windows() {
  xwininfo -root -tree 2>/dev/null | awk '/"Dravin": / && match($0, / [0-9]+x[0-9]+[+-]/) {
    split(substr($0, RSTART + 1, RLENGTH - 2), size, "x")
    if (size[1] > 100) print $1
  }'
}
window_id() { dravin_windows | head -n 1; }
# Whether exactly one Dravin window is on screen (mapped) and it belongs to process PID.
only_window_of() {
  local id shown=() pid
  for id in $(dravin_windows); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && shown+=("$id")
  done
  [ "${#shown[@]}" -eq 1 ] || return 1
  pid=$(xprop -id "${shown[0]}" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')
  [ "$pid" = "$1" ]
}
# Whether no Dravin window is on screen.
no_window_shown() {
  local id
  for id in $(dravin_windows); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 1
  done
  return 0
}
name_free() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner app.brevano.dravin 2>/dev/null | grep -q false
}
# Whether process PID owns the program's name on the bus.
name_owned_by() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID app.brevano.dravin 2>/dev/null |
    grep -qx "(uint32 $1,)"
}
# Whether process PID (a child of this shell) has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }
# signal_children SIGNAL PID...: signals each PID that is still a child of this shell. A child
# that ended was reaped at once, and on a busy machine its PID may already be another test's
# process (an X server, say): PIDs wrap at 32768.
signal_children() {
  local signal=$1 pid
  shift
  for pid in "$@"; do
    [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$$" ] && kill "$signal" "$pid" 2>/dev/null
  done
  return 0
}
