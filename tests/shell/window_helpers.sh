# Helpers shared by the window tests, sourced by them. Each test counts its
# own failures in `failures` and prints its logs when any step failed.

# A home, state, data, configuration, cache and runtime folder of the run's own
# below `$1` (so that the run shares nothing with other tests running beside
# it, nor with the runner's home or a sound server of the desktop's), and no
# accessibility bus (under Xvfb its activation alone can outlast the splash
# timer).
isolated_home() {  # work
  export NO_AT_BRIDGE=1
  export HOME="$1/home" XDG_STATE_HOME="$1/state" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
  export XDG_CACHE_HOME="$1/cache"
  export XDG_RUNTIME_DIR="$1/runtime"
  mkdir -p "$HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every log of the run: those in the work folder and the page's.
print_logs() {
  local log
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }
  done
  [ -f "${frontend:-}" ] && { echo "--- frontend.log"; cat "$frontend"; }
  return 0
}

# Whether the program the test drives (`pid`, set at each launch) has ended.
program_ended() { [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; }

# The program ended while the test still waited on it: nothing later can
# pass, so the test ends now with the logs rather than wait through every
# later step.
give_up_on_ended_program() {  # what was awaited
  wait "$pid" 2>/dev/null
  fail "the program ended (status $?) before: $1"
  print_logs
  exit 1
}

# The screenshot is for people reading the build folder; the checks read the
# logs. A display that cannot be captured is reported, with the X server's own
# log when given, but fails nothing.
capture_screen() {  # picture [xvfb_log]
  for _ in 1 2 3; do
    import -window root "$1" && return 0
    sleep 1
  done
  echo "WARNING: no screenshot of display $DISPLAY"
  [ -n "${2:-}" ] && tail -n 20 "$2"
  return 0
}

# The waits below end the test at once when the program has ended without
# writing what they wait for.
wait_for() {  # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    if program_ended; then
      grep -qF -- "$2" "$1" 2>/dev/null && return 0
      give_up_on_ended_program "$2"
    fi
    sleep 0.1
  done
  fail "timed out waiting for: $2"
  return 1
}

wait_for_count() {  # file text count seconds
  for _ in $(seq 1 $(($4 * 10))); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    if program_ended; then
      [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
      give_up_on_ended_program "$3 lines of: $2"
    fi
    sleep 0.1
  done
  fail "timed out waiting for $3 lines of: $2"
  return 1
}

# How long a program may take to exit once it was told to (stopped, or its
# window closed): a sanitizer build on busy cores takes many seconds to quit,
# LeakSanitizer walking the heap at the exit.
exit_limit=60

# Waits up to `$2` seconds for the program `$1` to end. One still running is
# reported with the stacks of its threads (when gdb is there) and killed, so
# the test ends with its logs instead of hanging until its time runs out.
expect_exit() {  # pid seconds what
  for _ in $(seq 1 $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "$3"
  if command -v gdb >/dev/null; then
    echo "--- threads of the program that did not exit"
    timeout 60 gdb -p "$1" -batch -nx -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)'
  fi
  kill -9 "$1" 2>/dev/null
  return 1
}

# Sets `win` to the visible main window's id, waiting up to `$1` seconds for
# it; empty when none shows.
wait_for_window() {  # seconds
  win=""
  for _ in $(seq 1 $(($1 * 20))); do
    win=$(xdotool search --onlyvisible --name 'quiravo free' 2>/dev/null | head -n 1)
    [ -n "$win" ] && return 0
    program_ended && give_up_on_ended_program "a visible window named [quiravo free]"
    sleep 0.05
  done
  return 1
}

# Sets `win` to the visible main window's id once a page is drawn into it: a
# screenshot `$2` shows at least 20 colours inside the window. Waits up to `$1`
# seconds, as a busy machine may take its time to paint; answers whether a
# page was drawn, and leaves the last count in `colours`.
wait_for_drawn_page() {  # seconds picture
  local end=$((SECONDS + $1))
  colours=0
  while [ "$SECONDS" -lt "$end" ]; do
    if wait_for_window 5 && import -window root "$2" 2>/dev/null; then
      eval "$(xdotool getwindowgeometry --shell "$win")"
      colours=$(convert "$2" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info: 2>/dev/null)
      [ "${colours:-0}" -ge 20 ] && return 0
    fi
    sleep 1
  done
  return 1
}

# The first lines of an AddressSanitizer, LeakSanitizer, UBSan and
# ThreadSanitizer report, as grep patterns.
sanitizer_marks=(-e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer' -e 'runtime error:' -e 'WARNING: ThreadSanitizer')

# Fails the test for each log of the run in the work folder that holds a
# sanitizer's report; LeakSanitizer's comes only as the program exits, so
# this is asked once it has.
expect_no_sanitizer_report() {  # what
  local log
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    grep -qF "${sanitizer_marks[@]}" "$log" && fail "$1: a sanitizer report in $(basename "$log")"
  done
  return 0
}

# Ends the program `pid` as a desktop does at logout: SIGTERM, which it answers
# as the Quit item does. Checks that it exits with status 0, saying why it
# quit in its log `$2` (none: the level hides that line), and that no log of
# the run holds a sanitizer report; clears `pid`.
stop_program() {  # what [log]
  local status
  if ! kill -TERM "$pid" 2>/dev/null; then
    fail "$1 had ended before it was stopped"
    pid=
    return 1
  fi
  expect_exit "$pid" "$exit_limit" "$1 did not exit when stopped" || { pid=; return 1; }
  wait "$pid" 2>/dev/null
  status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$1 ended with status $status when stopped"
  if [ -n "${2:-}" ]; then
    grep -qF "SIGTERM received: quitting as the Quit item does" "$2" || fail "$1 did not say it quit on SIGTERM"
  fi
  local before=$failures
  expect_no_sanitizer_report "$1"
  [ "$status" -eq 0 ] && [ "$failures" -eq "$before" ]
}
