#!/usr/bin/env bash
# Window test: keys played while the page is slow or stalled. The real quiravo
# program over the library it ships, under the X server the caller provides
# and a private session bus.
#
# A key tapped again quickly: the key 3 tapped 20 times at 20 a second (held
# 20 ms), once as it comes, once with the web process stopped for 300 ms in
# the middle (slow, not stalled), once with busy loops on the one core the
# program is held to; and the keys 3 and 4 tapped in turn, the web process
# stopped as before. Each time the page has all 20 presses and 20 releases,
# each release after its own press and before the next.
#
# A stall: once the page plays, its web process is stopped; while
# it stands still the key 1 (held since before) is let go, the key 2 goes down
# and stays down, and the key 3 is tapped 500 times over five and a half
# seconds. When the process runs again the key 2 plays and not one of the taps
# plays: the musician hears no burst of stale chords. Then the keys 1 and 3
# play as before: the page had the key 1's release and no half of a tap.
#   stalled_keys_window_test.sh QUIRAVO SCREENSHOT [XVFB_LOG]
set -uo pipefail
quiravo=$1 shot=$2 xvfb_log=${3:-}

work=$(mktemp -d)
pid= web= load=()
trap '[ ${#load[@]} -gt 0 ] && kill "${load[@]}" 2>/dev/null; [ -n "$web" ] && kill -CONT "$web" 2>/dev/null
      [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/window_helpers.sh"
isolated_home "$work"
export QUIRAVO_DEV_SPLASH_TIMEOUT_MS=30000
export QUIRAVO_LOG="info,quiravo::voice_manager=debug,quiravo::commands::free_play=debug"
# The stall lasts as long as the taps take to send, which on a busy machine may
# come near the UI watchdog's limit; the window it would rebuild is not what
# this test is about.
export QUIRAVO_UI_WATCHDOG=Off
core_log="$work/core.log"
failures=0

# The note names of the notes started after line `$1` of the core log, one a line.
notes_after() {
  tail -n +$(($1 + 1)) "$core_log" | sed -n 's/.*\[NOTE START\] \([A-G]s\{0,1\}\)[0-9-]*.*/\1/p'
}
# How many of those are among the names `$2` (a pattern such as "B|E|G").
count_notes_after() { notes_after "$1" | grep -cxE "$2"; }

# The presses and releases the page sent after line `$1` of the core log, one
# a line: "down ID" or "up ID".
presses_after() {
  tail -n +$(($1 + 1)) "$core_log" | sed -n 's/.*\[free press\] \([0-9]*\) \(down\|up\).*/\2 \1/p'
}
# Checks the presses and releases since line `$1`: `$2` taps, each a press
# followed by the release of that press.
expect_taps_after() {  # mark taps what
  local seen downs ups unpaired
  seen=$(presses_after "$1")
  downs=$(grep -c '^down' <<<"$seen") ups=$(grep -c '^up' <<<"$seen")
  unpaired=$(awk '$1 == "down" { if (open != "") bad++; open = $2; next }
                  { if ($2 != open) bad++; open = "" }
                  END { print bad + (open != "") }' <<<"$seen")
  echo "$3: the page had $downs presses and $ups releases of $2 taps ($unpaired out of turn)"
  [ "$downs" -eq "$2" ] && [ "$ups" -eq "$2" ] && [ "$unpaired" -eq 0 ] ||
    fail "$3: $downs presses and $ups releases reached the page ($unpaired out of turn), not $2 taps in turn"
}
# 20 taps at 20 a second, each held 20 ms, of the keys `$@` in turn.
tap_quickly() {
  local taps=() i
  for i in $(seq 0 19); do
    local key=${@:$((i % $# + 1)):1}
    taps+=(keydown "$key" sleep 0.02 keyup "$key" sleep 0.03)
  done
  xdotool "${taps[@]}"
}
# 20 taps as tap_quickly, the web process stopped for 300 ms in the middle.
tap_quickly_page_stopped() {
  local taps
  tap_quickly "$@" &
  taps=$!
  sleep 0.4
  kill -STOP "$web"
  sleep 0.3
  kill -CONT "$web"
  wait "$taps"
}
# Waits (bounded) until the page has sent `$2` releases since line `$1`.
wait_for_releases() {  # mark count
  for _ in $(seq 1 150); do
    [ "$(presses_after "$1" | grep -c '^up')" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# The first processor the program may run on.
first_cpu() { taskset -cp "$1" | sed 's/.*: *//; s/[-,].*//'; }

"$quiravo" >"$core_log" 2>&1 &
pid=$!

win=
if wait_for "$core_log" "window shown via" 60 && wait_for "$core_log" "[LOAD] set_tone called" 30; then
  sleep 3
  win=$(xdotool search --onlyvisible --name 'quiravo free' | head -n 1)
  [ -n "$win" ] || fail "no visible window named [quiravo free]"
fi
web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n 1)
[ -n "$win" ] && [ -z "$web" ] && fail "no web process under the program"

if [ -n "$win" ] && [ -n "$web" ]; then
  xdotool windowfocus --sync "$win"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
  # The page plays: a tap of the key 3 (E minor in C) sounds.
  mark=$(wc -l <"$core_log")
  xdotool keydown 3
  wait_for "$core_log" "[NOTE START]" 20
  xdotool keyup 3
  per_tap=$(count_notes_after "$mark" "B|E|G")
  echo "a tap of the key 3 starts $per_tap notes"
  [ "$per_tap" -ge 1 ] || fail "a tap of the key 3 while the page runs played nothing"
  wait_for_releases "$mark" 1 || fail "the release of the first tap never reached the page"

  # Tapped again quickly, as it comes; then with the page stopped for 300 ms
  # in the middle (slow, not stalled), one key and two in turn.
  for round in "tap_quickly 3:20 quick taps" \
               "tap_quickly_page_stopped 3:20 quick taps, the page stopped for 300 ms" \
               "tap_quickly_page_stopped 3 4:20 quick taps of two keys in turn, the page stopped for 300 ms"; do
    mark=$(wc -l <"$core_log")
    ${round%%:*}
    wait_for_releases "$mark" 20
    expect_taps_after "$mark" 20 "${round#*:}"
  done
  # The same, the program and its page held to one processor and two busy
  # loops running there (each ended after 20 s at the latest).
  cpu=$(first_cpu "$pid")
  program_cpus=$(taskset -cp "$pid" | sed 's/.*: *//')
  taskset -a -cp "$cpu" "$pid" >/dev/null && taskset -a -cp "$cpu" "$web" >/dev/null ||
    fail "could not hold the program to the processor $cpu"
  for _ in 1 2; do
    timeout 20 taskset -c "$cpu" sh -c 'while :; do :; done' &
    load+=($!)
  done
  mark=$(wc -l <"$core_log")
  tap_quickly 3
  wait_for_releases "$mark" 20
  kill "${load[@]}" 2>/dev/null
  wait "${load[@]}" 2>/dev/null
  load=()
  taskset -a -cp "$program_cpus" "$pid" >/dev/null
  taskset -a -cp "$program_cpus" "$web" >/dev/null
  expect_taps_after "$mark" 20 "20 quick taps beside two busy loops on the processor $cpu"

  # The key 1 (C major) goes down while the page runs.
  mark=$(wc -l <"$core_log")
  xdotool keydown 1
  for _ in $(seq 1 200); do
    [ "$(count_notes_after "$mark" "C")" -ge 1 ] && break
    sleep 0.1
  done
  [ "$(count_notes_after "$mark" "C")" -ge 1 ] || fail "the key 1 played nothing while the page runs"
  sleep 1

  kill -STOP "$web"
  sleep 0.5
  xdotool keyup 1 keydown 2
  started=$(date +%s%N)
  xdotool key --delay 11 $(printf '3 %.0s' $(seq 1 500))
  echo "500 taps sent in $((($(date +%s%N) - started) / 1000000)) ms while the page was stopped"
  sleep 0.5
  mark=$(wc -l <"$core_log")
  echo "the page runs again at $(date -u +%T.%3N)"
  kill -CONT "$web"
  web=

  # The key still down plays once the page runs again (D minor: D F A).
  held=0
  for _ in $(seq 1 300); do
    held=$(count_notes_after "$mark" "D|F|A")
    [ "$held" -ge 1 ] && break
    sleep 0.1
  done
  [ "$held" -ge 1 ] || fail "the key held through the stall did not play once the page ran again"
  # Stale taps, had any been let through, would all have played by now.
  sleep 8
  xdotool keyup 2
  stale=$(count_notes_after "$mark" "B|E|G")
  tail -n +$((mark + 1)) "$core_log" | grep -F "[NOTE START]" | sed -n '1s/^\[[0-9-]*T\([0-9:.]*\)Z.*/first note after it at \1/p;$s/^\[[0-9-]*T\([0-9:.]*\)Z.*/last note after it at \1/p'
  echo "after the stall: $held notes of the held key 2, $stale notes of the taps of the key 3 (${per_tap} a tap)"
  [ "$stale" -eq 0 ] && echo "no tap of the stall played" ||
    fail "$((stale / (per_tap > 0 ? per_tap : 1))) taps of the key 3 made during the stall played afterwards"
  # Both keys play again: the page had the release of the key 1, let go
  # during the stall (a key it still held would be ignored), and no tap of
  # the key 3 was left half made.
  for key_note in "1 C" "3 B"; do
    read -r key note <<<"$key_note"
    mark=$(wc -l <"$core_log")
    xdotool keydown "$key"
    played=0
    for _ in $(seq 1 100); do
      played=$(count_notes_after "$mark" "$note")
      [ "$played" -ge 1 ] && break
      sleep 0.1
    done
    xdotool keyup "$key"
    [ "$played" -ge 1 ] || fail "the key $key played nothing after the stall"
  done
  capture_screen "$shot" "$xvfb_log"
  grep -F "key event(s) that waited" "$core_log"
fi

[ -n "$pid" ] && stop_program "the program" "$core_log"

if [ "$failures" -ne 0 ]; then
  echo "--- core log"; cat "$core_log"
  exit 1
fi
echo "stalled keys window test: all checks passed"
