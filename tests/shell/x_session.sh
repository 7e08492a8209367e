#!/usr/bin/env bash
# Runs a command on a display of its own: a private Xvfb server and a private
# session bus, as the window tests need.
#   x_session.sh [--screen WxHxD] FILES COMMAND [ARG...]
# (the screen is 1280x800x24 unless --screen names another)
# FILES is a path prefix in the build folder: FILES.Xauthority holds the
# display's credentials and FILES.xvfb.log the server's output, where nothing
# that tidies a temporary folder can take them away mid-test. The command's
# exit status is this script's.
#
# The server picks its display number itself (-displayfd) and says which only
# once it holds that number's lock: a number chosen by looking for a free lock
# file can be taken by another server starting at the same moment. The server
# reads a fresh cookie from a file of its own, written before it starts (an
# entry that names no display number); the cookie is added to FILES.Xauthority
# for the display it chose, beside the entries of other runs of the same test,
# and removed again at the end. However the command ends, the server is ended
# by its PID and waited for, so that it leaves neither its lock file nor its
# socket behind.
set -uo pipefail
screen=1280x800x24
if [ "${1:-}" = "--screen" ]; then
  screen=${2:-}
  shift 2 || true
fi
[ $# -ge 2 ] || { echo "usage: x_session.sh [--screen WxHxD] FILES COMMAND [ARG...]" >&2; exit 2; }
files=$1
shift
auth="$files.Xauthority" server_log="$files.xvfb.log"

work=$(mktemp -d)
server=
display=
end_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$server" 2>/dev/null; then
      echo "x_session: the X server $server did not end within 10 s; killed" >&2
      kill -9 "$server" 2>/dev/null
      wait "$server" 2>/dev/null
      # a killed server cannot remove its own lock and socket; they are ours
      # as long as the lock names our server
      if [ -n "$display" ] && [ "$(tr -d ' \n' <"/tmp/.X$display-lock" 2>/dev/null)" = "$server" ]; then
        rm -f "/tmp/.X$display-lock" "/tmp/.X11-unix/X$display"
      fi
    fi
    server=
  fi
  [ -n "$display" ] && xauth -q -f "$auth" remove ":$display" 2>/dev/null
  rm -rf "$work"
}
command=
# A signal to this script (ctest ending the test, say) ends the command too.
on_signal() {
  [ -n "$command" ] && kill "$command" 2>/dev/null
  exit "$1"
}
trap end_server EXIT
trap 'on_signal 143' TERM
trap 'on_signal 130' INT
trap 'on_signal 129' HUP

# The server's own file: one entry for any address and display number. It
# stays until the server has ended: the server reads it again at every reset
# (when its last client has gone).
cookie=$(mcookie)
protocol=$(printf 'MIT-MAGIC-COOKIE-1' | od -An -tx1 | tr -d ' \n')
: >"$work/server.auth"
printf 'ffff 0000  0000  %04x %s %04x %s\n' 18 "$protocol" 16 "$cookie" | xauth -q -f "$work/server.auth" nmerge - ||
  { echo "x_session: could not write the X server's credentials" >&2; exit 1; }

# The server writes its display number to the pipe once it accepts
# connections; a server that fails closes the pipe unwritten.
mkfifo "$work/display"
Xvfb -displayfd 3 -auth "$work/server.auth" -nolisten tcp -screen 0 "$screen" 3>"$work/display" >>"$server_log" 2>&1 &
server=$!
read -r -t 60 display <"$work/display"
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "x_session: the X server gave no display number within 60 s; its log:" >&2
  tail -n 20 "$server_log" >&2
  display=
  exit 1
fi
[ -e "$auth" ] || : >"$auth"
xauth -q -f "$auth" add ":$display" . "$cookie" ||
  { echo "x_session: could not write the X credentials to $auth" >&2; exit 1; }

# In a sanitizer build, leaks are reported with full stacks: the suppressions
# name JavaScriptCore's functions, which the default fast unwinding does not
# reach (tests/support/sanitizers/lsan.supp). Other programs ignore this.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=0"

# In the background, so that a signal to this script is handled at once
# rather than once the command has ended.
DISPLAY=":$display" XAUTHORITY="$auth" dbus-run-session -- "$@" &
command=$!
wait "$command"
status=$?
command=
exit "$status"
