# Helpers shared by the window tests, sourced by them. Each test counts its
# own failures in `failures` and prints its logs when any step failed.

# A home, state, data, configuration and runtime folder of the run's own below
# `$1` (so that the run shares nothing with other tests running beside it, nor
# with a sound server of the desktop's), and no accessibility bus (under Xvfb
# its activation alone can outlast the splash timer).
isolated_home() {  # work
  export NO_AT_BRIDGE=1
  export HOME="$1/home" XDG_STATE_HOME="$1/state" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
  export XDG_RUNTIME_DIR="$1/runtime"
  mkdir -p "$HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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

wait_for() {  # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "timed out waiting for: $2"
  return 1
}

wait_for_count() {  # file text count seconds
  for _ in $(seq 1 $(($4 * 10))); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "timed out waiting for $3 lines of: $2"
  return 1
}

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
