#!/usr/bin/env bash
# Window test: runs the real quiravo program under the X server the caller
# provides (x_session.sh) and a private session bus, with a packed test page, and
# checks what the page and the core logged.
#   window_test.sh MODE QUIRAVO BUNDLE_JSON SCREENSHOT [XVFB_LOG]
# MODE: signal (the page round-trips commands and emits "splash-ready"),
#       silent (the page never signals), hidden (the page closes its window
#       before it was ever shown: the program ends all the same), builtin (the page built into the program:
#       its window icon and the menu a right click opens), storage (two launches,
#       the second through a link named otherwise, share the page's stored data),
#       reload (QUIRAVO is window_reload_probe: a reply owed to a document that a
#       reload replaced must not settle the new document's call with the same id),
#       boot (the built-in page over a generated library, twice: the start-up
#       steps' timing lines in their order, a pass folder an earlier run left
#       recovered, the UI watchdog switched off; then with the level filter at
#       warn, no timing line),
#       windows (QUIRAVO is window_ops_probe: the window questions, destroying
#       and rebuilding the main window, exit requests, the resource table),
#       watchdog (the built-in page: its web process stopped, the UI watchdog
#       rebuilds the window and the new page is shown; then Ctrl+Q quits the
#       normal way, the exit's quit fade confirmed by the running output),
#       firstkey (the built-in page over the shipped library: the key 3 goes
#       down the moment the window maps, while the start instrument may still
#       be loading, and is held until a note of its chord starts; a second
#       start has the core load part of the kept start instrument early),
#       playing (the built-in page over a generated library: the instrument menu
#       finds the library's instrument, choosing it loads it, and the key 3 plays
#       E minor until a bar after its release; Caps Lock halves its velocities
#       while the lock is on).
set -uo pipefail
mode=$1 quiravo=$2 bundle=$3 shot=$4 xvfb_log=${5:-}

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/window_helpers.sh"
isolated_home "$work"
[ "$bundle" != "-" ] && export QUIRAVO_DEV_PAGE_BUNDLE="$bundle"
# Only the page may show the window in these modes, however slowly it starts.
[ "$mode" != "silent" ] && export QUIRAVO_DEV_SPLASH_TIMEOUT_MS=30000
frontend="$XDG_STATE_HOME/quiravo-free/logs/frontend.log"
core_log="$work/core.log"
failures=0

screenshot() { capture_screen "$shot" "$xvfb_log"; }
expect_line() { grep -qF -- "$2" "$1" || fail "missing in $(basename "$1"): $2"; }

if [ "$mode" = "boot" ]; then
  folder="$HOME/Music/Quiravo/audio/chords/pianos/Boot_Piano"
  mkdir -p "$folder"
  for note in 48 60 72; do
    sox -n -r 48000 -b 16 -c 1 "$folder/$(printf %03d "$note")_dyn1.wav" synth 0.3 sine 440 vol 0.5
  done
  # a pass an earlier run left behind, older than this run
  pass="$HOME/Music/Quiravo/user_recordings_free/.rec_Jam_2026-01-02-03-04-05"
  mkdir -p "$pass"
  sox -n -r 48000 -b 24 -c 2 "$pass/master.wav" synth 0.2 sine 220
  touch -d '1 hour ago' "$pass/master.wav" "$pass"
  export QUIRAVO_UI_WATCHDOG=Off
fi

if [ "$mode" = "watchdog" ]; then
  # the exit branch says at Debug when the quit fade went unconfirmed
  export QUIRAVO_LOG="info,quiravo=debug"
fi

# The velocities of the notes one press of the key 3 starts, read once the
# press has ended (the notes stop a bar after the release).
velocities_of_key_3() {
  local starts stops
  starts=$(grep -cF "[NOTE START]" "$core_log")
  stops=$(grep -cF "stop_notes notes=" "$core_log")
  xdotool keydown 3
  wait_for_count "$core_log" "[NOTE START]" $((starts + 1)) 10 >&2
  xdotool keyup 3
  wait_for_count "$core_log" "stop_notes notes=" $((stops + 1)) 10 >&2
  grep -F "[NOTE START]" "$core_log" | tail -n +$((starts + 1)) | sed -n 's/.*| vel \([0-9]*\) .*/\1/p' | tr '\n' ' '
}

if [ "$mode" = "firstkey" ]; then
  export QUIRAVO_LOG="info,quiravo::voice_manager=debug"
fi

if [ "$mode" = "playing" ]; then
  # a sine on every third note, in the library folder of the default writable root
  export QUIRAVO_LOG="info,quiravo::voice_manager=debug"
  # two instruments, so that the one chosen is not the one the page settles on at start
  for instrument in organs/Window_Organ pianos/Window_Piano; do
    folder="$HOME/Music/Quiravo/audio/chords/$instrument"
    mkdir -p "$folder"
    for note in $(seq 24 3 108); do
      freq=$(awk -v n="$note" 'BEGIN { printf "%.4f", 440 * 2 ^ ((n - 69) / 12) }')
      sox -n -r 48000 -b 16 -c 1 "$folder/$(printf %03d "$note")_dyn1.wav" synth 1.5 sine "$freq" vol 0.5
    done
  done
fi

"$quiravo" >"$core_log" 2>&1 &
pid=$!

case "$mode" in
  signal)
    wait_for "$frontend" "ready-for-event" 60
    wait_for "$core_log" "window shown via" 10
    sleep 0.5
    screenshot
    pack="$work/song one.quiravo"
    : >"$pack"
    "$quiravo" "$pack" >"$work/second.log" 2>&1 || fail "second launch failed"
    # The second copy hands the pack to the first and starts no core of its own:
    # no library scan and no audio device beside the first copy's.
    expect_line "$work/second.log" "another copy of the application is running: handing over to it"
    for step in "Using audio buffer size" "SampleLibrary::new" "Audio engine started"; do
      grep -qF -- "$step" "$work/second.log" && fail "the second launch started a core: $step"
    done
    wait_for "$frontend" "still here after navigation" 30
    ;;
  silent)
    wait_for "$frontend" "silent page done" 60
    screenshot
    ;;
  hidden)
    wait_for "$frontend" "hidden page closes" 60
    ;;
  builtin)
    wait_for "$core_log" "window shown via" 60
    sleep 3
    screenshot
    wait_for_window 30
    if [ -z "$win" ]; then
      fail "no visible window named [quiravo free]"
    else
      # The icon is decoded beside the start and given to the window once it
      # is ready: wait for it, bounded. Read whole before matching: grep -q
      # leaving early would fail xprop's write of the icon's picture, and
      # pipefail would count that.
      icon=""
      for _ in $(seq 1 300); do
        icon=$(xprop -id "$win" -notype _NET_WM_ICON)
        [[ "$icon" == *"Icon ("* ]] && break
        sleep 0.1
      done
      [[ "$icon" == *"Icon ("* ]] || fail "the window has no icon"
      eval "$(xdotool getwindowgeometry --shell "$win")"
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) click 3
      if wait_for "$core_log" "context menu: the application menu" 30; then
        sleep 0.5
        shot_main=$shot
        shot="${shot_main%.png}-context-menu.png"
        screenshot
        shot=$shot_main
        xdotool key Escape
      fi
    fi
    stop_program "the program" "$core_log"
    ;;
  reload)
    wait_for "$core_log" "[probe] the second document call 1 answered" 60
    ;;
  windows)
    wait_for "$core_log" "[probe] run ended with" 90
    ;;
  boot)
    wait_for "$core_log" "window shown via" 60
    wait_for "$core_log" "[rec-recover] recovered abandoned take" 20
    stop_program "the first run" "$core_log"
    QUIRAVO_LOG=warn "$quiravo" >"$work/warn.log" 2>&1 &
    pid=$!
    sleep 8
    # at warn the quit's own line is not written
    stop_program "the run at warn"
    ;;
  watchdog)
    wait_for "$core_log" "window shown via" 60
    wait_for "$core_log" "[ui-watchdog] running" 10
    # Stopped only once the watchdog has seen the page beat: a page stopped
    # before that proves nothing by its silence.
    wait_for "$core_log" "[ui-watchdog] first heartbeat of the page" 60
    # The page runs in WebKit's web process, a child of ours: stopped, it
    # neither beats nor answers, as a hung page would.
    web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n 1)
    if [ -z "$web" ]; then
      fail "no web process under the program"
    else
      kill -STOP "$web"
      # The rebuilt window shows by its page's signal or, on a slow machine,
      # by its safety timer; either way the new page's own start is logged:
      # every page's audio start asks for the init check. (A page that logs no
      # warning writes no frontend.log, so that file proves nothing.)
      if wait_for "$core_log" "[ui-watchdog] new main window built" 40 &&
         wait_for "$core_log" "[ui-watchdog] window shown via" 30 &&
         wait_for_count "$core_log" "Audio init check" 2 30; then
        # a page drawn into the window, not an empty web view
        if ! wait_for_drawn_page 60 "$shot"; then
          fail "no page drawn in a visible window after the rebuild within 60 s (${colours:-no} colours)"
        else
          xdotool windowfocus --sync "$win"
          xdotool key ctrl+q
        fi
      fi
      kill -CONT "$web" 2>/dev/null
    fi
    # a failed step above leaves the program running: end it so the logs print
    [ "$failures" -eq 0 ] || kill "$pid" 2>/dev/null
    ;;
  firstkey)
    wait_for_window 60
    if [ -z "$win" ]; then
      fail "no visible window named [quiravo free]"
    else
      eval "$(xdotool getwindowgeometry --shell "$win")"
      xdotool windowfocus "$win" mousemove $((X + 5)) $((Y + HEIGHT - 5)) keydown 3
      # held until the chord sounds, however long the instrument takes to load
      wait_for "$core_log" "[NOTE START]" 30
      xdotool keyup 3
      grep -qF "[LOAD] set_tone called" "$core_log" || fail "the page chose no start instrument"
    fi
    # The page keeps the start instrument's tone; the next start has the core
    # load part of it as the window shows, before the page program asks.
    kept=0
    for _ in $(seq 1 100); do
      find "$HOME" -name '*.localstorage*' -exec grep -qa startTone {} + 2>/dev/null && { kept=1; break; }
      sleep 0.1
    done
    [ "$kept" -eq 1 ] || fail "the page kept no start tone"
    stop_program "the first start" "$core_log"
    second_log="$work/second.log"
    "$quiravo" >"$second_log" 2>&1 &
    pid=$!
    if wait_for "$second_log" "window shown via" 60; then
      wait_for "$second_log" "(depth=CAndGs)" 30 || fail "the second start loaded nothing of the start instrument early"
      wait_for "$second_log" "[LOAD] set_tone called" 30
      grep -F -e "Load command" -e "set_tone called" "$second_log"
    fi
    stop_program "the second start" "$second_log"
    # A third start whose page is held back (its web process stopped as it
    # appears) until the safety timer has shown the window: the key 3, held
    # from the moment the window maps, still plays once the page runs.
    timer_log="$work/timer.log"
    QUIRAVO_DEV_SPLASH_TIMEOUT_MS="" "$quiravo" >"$timer_log" 2>&1 &
    pid=$!
    web=""
    for _ in $(seq 1 3000); do
      web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n 1)
      [ -n "$web" ] && break
      program_ended && give_up_on_ended_program "a web process under the third start"
      sleep 0.01
    done
    if [ -z "$web" ]; then
      fail "no web process under the third start"
    else
      kill -STOP "$web"
      win=""
      if wait_for "$timer_log" "window shown via 1500 ms safety timer" 60; then
        for _ in $(seq 1 200); do
          win=$(xdotool search --onlyvisible --name 'quiravo free' 2>/dev/null | head -n 1)
          [ -n "$win" ] && break
          sleep 0.05
        done
      fi
      if [ -z "$win" ]; then
        fail "the safety timer showed no window"
        kill -CONT "$web"
      else
        eval "$(xdotool getwindowgeometry --shell "$win")"
        xdotool windowfocus "$win" mousemove $((X + 5)) $((Y + HEIGHT - 5)) keydown 3
        sleep 0.5
        kill -CONT "$web"
        wait_for "$timer_log" "[NOTE START]" 30 || fail "the key held while the page was held back played nothing"
        xdotool keyup 3
      fi
    fi
    stop_program "the third start" "$timer_log"
    ;;
  playing)
    wait_for "$core_log" "window shown via" 60
    sleep 3
    wait_for_window 30
    if [ -z "$win" ]; then
      fail "no visible window named [quiravo free]"
    else
      xdotool windowfocus --sync "$win"
      eval "$(xdotool getwindowgeometry --shell "$win")"
      # the page is laid out 910 px wide and scaled to the window; the instrument
      # picker is centred on pad column 7.5 of the top bar, 35 px down
      read -r px py < <(awk -v x="$X" -v y="$Y" -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
        s = (w - 20) / 950; t = (h - 20) / 360; if (t < s) s = t
        printf "%d %d\n", x + w / 2 + (655 - 455) * s, y + 35 * s }')
      xdotool mousemove "$px" "$py" click 1
      sleep 1
      shot_main=$shot
      shot="${shot_main%.png}-menu.png"
      screenshot
      wait_for "$core_log" "[LOAD] set_tone called" 20
      xdotool type --delay 60 "window pi"
      sleep 0.5
      shot="${shot_main%.png}-search.png"
      screenshot
      xdotool key Return
      if wait_for_count "$core_log" "[LOAD] set_tone called" 2 20; then
        sleep 2
        xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
        xdotool keydown 3
        wait_for "$core_log" "[NOTE START]" 10
        sleep 0.5
        shot=$shot_main
        screenshot
        xdotool keyup 3
        released=$(date +%s%N)
        if wait_for "$core_log" "stop_notes notes=" 10; then
          stopped=$(date +%s%N)
          # a bar at 70 beats per minute is 3.43 s; allow the machine a second
          [ $(((stopped - released) / 1000000)) -le 4500 ] || fail "notes stopped $(((stopped - released) / 1000000)) ms after the release"
          # Caps Lock is the soft pedal: switched on, the chord sounds at half
          # strength; switched off again, at full strength
          xdotool key Caps_Lock
          soft=$(velocities_of_key_3)
          xdotool key Caps_Lock
          loud=$(velocities_of_key_3)
          echo "velocities with Caps Lock on: ${soft:-none}; off again: ${loud:-none}"
          [ -n "$soft" ] && [ -n "$loud" ] || fail "the key 3 started no notes under Caps Lock"
          for v in $soft; do [ "$v" -le 46 ] || fail "velocity $v with Caps Lock on"; done
          for v in $loud; do [ "$v" -ge 50 ] || fail "velocity $v with Caps Lock off again"; done
        fi
      fi
    fi
    stop_program "the program" "$core_log"
    ;;
  storage)
    wait_for "$frontend" "[window-test] stored mark was null" 60
    expect_exit "$pid" "$exit_limit" "the first launch did not exit after its window closed"
    ln -s "$quiravo" "$work/another-name"
    timeout 120 "$work/another-name" >"$work/renamed.log" 2>&1 || fail "the launch through a link failed"
    wait_for "$frontend" "[window-test] stored mark was kept" 10
    ;;
esac

# A program that stop_program ended was checked there (and `pid` cleared).
status=0
if [ -n "$pid" ]; then
  expect_exit "$pid" "$exit_limit" "the program did not exit after its window closed"
  wait "$pid" 2>/dev/null
  status=$?
fi
case "$mode" in
  hidden | watchdog | windows) ;;  # below, in their own words
  *) [ "$status" -eq 0 ] || fail "the program ended with status $status" ;;
esac

case "$mode" in
  signal)
    expect_line "$frontend" "[window-test] bridge present"
    expect_line "$frontend" "[window-test] roundtrip []"
    expect_line "$frontend" "[window-test] rejected Command Set_tone not found"
    expect_line "$frontend" "[window-test] rejected invalid args \`tone\` for command \`set_tone\`: command set_tone missing required key tone"
    expect_line "$frontend" "[window-test] shell refused shell command plugin:window|show is not allowed"
    expect_line "$frontend" "[window-test] version "
    expect_line "$frontend" "[window-test] csp hashed-inline-ran"
    expect_line "$frontend" "[window-test] csp injected-inline-blocked"
    expect_line "$frontend" "[window-test] iframe-tried channel-unreachable,no-bridge,parent-blocked"
    expect_line "$frontend" "[window-test] event open-quiravo-pack $work/song one.quiravo"
    expect_line "$frontend" "[window-test] still here after navigation"
    if grep -qF "FROM-IFRAME" "$frontend"; then fail "a command from the sandboxed frame was answered"; fi
    expect_line "$core_log" "[boot] window shown via splash-ready"
    expect_line "$core_log" "refused navigation to https://example.invalid/"
    expect_line "$frontend" "[window-test] still here after blank navigation"
    expect_line "$core_log" "refused navigation to about:blank"
    ;;
  silent)
    expect_line "$frontend" "[window-test] silent page done"
    line=$(grep -F "window shown via 1500 ms safety timer" "$core_log") || fail "not shown by the safety timer"
    ms=$(sed -n 's/.*safety timer (\([0-9]*\) ms after.*/\1/p' <<<"$line")
    [ -n "$ms" ] && [ "$ms" -ge 1500 ] || fail "shown after ${ms:-?} ms, before the 1500 ms timer"
    ;;
  hidden)
    expect_line "$frontend" "[window-test] hidden page closes while hidden"
    [ "$status" -eq 0 ] || fail "closing the window ended the program with $status"
    if grep -F "window shown via" "$core_log"; then fail "the closed window was shown"; fi
    ;;
  builtin)
    expect_line "$core_log" "[boot] window shown via splash-ready"
    expect_line "$core_log" "[ui-watchdog] running (poll 1000 ms, silence 15000 ms"
    ;;
  watchdog)
    expect_line "$core_log" "[ui-watchdog] page silent for "
    [ "$status" -eq 0 ] || fail "Ctrl+Q ended the program with $status"
    grep -qE 'DEBUG +quiravo' "$core_log" || fail "no Debug line: the exit's silence would prove nothing"
    if grep -F "quit fade not confirmed" "$core_log"; then fail "the running output did not confirm the quit fade"; fi
    ;;
  firstkey)
    expect_line "$core_log" "[boot] window shown via splash-ready"
    # the notes of the key 3 in C, E minor's, at the velocity of a key
    started=$(sed -n 's/.*\[NOTE START\] \([A-G]s\{0,1\}\)[0-9-]*.*| vel \([0-9]*\) .*/\1/p' "$core_log" | sort -u | tr '\n' ' ')
    [ "$started" = "B E G " ] || fail "notes started: ${started:-none}, not E minor's B E G"
    started=$(sed -n 's/.*\[NOTE START\] \([A-G]s\{0,1\}\)[0-9-]*.*| vel \([0-9]*\) .*/\1/p' "$timer_log" | sort -u | tr '\n' ' ')
    [ "$started" = "B E G " ] || fail "notes started after the safety timer: ${started:-none}, not E minor's B E G"
    ;;
  playing)
    expect_line "$core_log" "[boot] window shown via splash-ready"
    # the chosen instrument is the generated one (the search found it), and the
    # notes of the key 3 in C are E minor's
    started=$(sed -n 's/.*\[NOTE START\] \([A-G]s\{0,1\}\)[0-9-]*.*/\1/p' "$core_log" | sort -u | tr '\n' ' ')
    [ "$started" = "B E G " ] || fail "notes started: ${started:-none}, not E minor's B E G"
    ;;
  reload)
    expect_line "$core_log" "[probe] held a call from the first document"
    expect_line "$core_log" "[probe] the first document reloads"
    expect_line "$core_log" "[probe] held a call from the second document"
    expect_line "$core_log" "dropped the reply to call 1 of window main: its document is gone"
    expect_line "$core_log" "[probe] the second document call 1 answered second"
    ;;
  windows)
    [ "$status" -eq 0 ] || fail "the probe's run did not end with the code of its exit request"
    expect_line "$core_log" "[probe] hidden main visible false"
    expect_line "$core_log" "[probe] main shown: visible true, minimised false, occluded false"
    expect_line "$core_log" "[probe] no such window: minimised unknown, occluded false"
    expect_line "$core_log" "[probe] main covered: occluded true"
    expect_line "$core_log" "[probe] main uncovered: occluded false"
    expect_line "$core_log" "[probe] destroy main: ok"
    expect_line "$core_log" "[probe] main gone"
    expect_line "$core_log" "[probe] exit requested without a code: prevented"
    expect_line "$core_log" "[probe] build: ok"
    expect_line "$core_log" "[probe] rebuilt main: exists true, visible false"
    expect_line "$core_log" "[probe] build again: error: a window labelled main still exists"
    expect_line "$core_log" "[probe] destroy a window that is not there: error: no window labelled nope"
    expect_line "$core_log" "[probe] rebuilt main shown: visible true"
    expect_line "$core_log" "[probe] exit requested with code 3: let through"
    # the Exit event first, then the resources
    order=$(grep -E '^\[probe\] (exit|resource dropped)$' "$core_log" | tr '\n' '|')
    [ "$order" = "[probe] exit|[probe] resource dropped|" ] || fail "exit and resource drop: ${order:-none}"
    expect_line "$core_log" "[probe] run ended with 3"
    ;;
  boot)
    labels=$(sed -n 's/.*\[boot\] [0-9]*ms (+[0-9]*ms) //p' "$core_log" | tr '\n' '|')
    want="app-nap disabled|app_paths roots pre-resolved (writable + resource, pre-Builder)|SampleLibrary::new (scan + registry; analysis pool spawned; solfege lazy)|MIDI handle spawned (port connect deferred to bg)|synth wavetables warmed|audio engine started (device open + drum wav scan)|synth preset + AppState ready; entering the shell builder (window not shown yet)|"
    [ "$labels" = "$want" ] || fail "boot labels: $labels"
    library=$(grep -c '\[boot\]   library: ' "$core_log")
    [ "$library" -eq 16 ] || fail "$library library timing lines, not 16"
    expect_line "$core_log" "[ui-watchdog] disabled by QUIRAVO_UI_WATCHDOG=off"
    expect_line "$core_log" "Loaded pluck 1 synth preset on startup"
    [ ! -e "$pass" ] || fail "the pass folder is still there"
    ls "$HOME/Music/Quiravo/user_recordings_free/Abandoned Recordings/"*/master.wav >/dev/null 2>&1 ||
      fail "no recovered take in Abandoned Recordings"
    if grep -E '\[boot\] [0-9]+ms' "$work/warn.log"; then fail "timing lines with the level filter at warn"; fi
    ;;
  storage)
    expect_line "$frontend" "[window-test] stored mark was null"
    expect_line "$frontend" "[window-test] stored mark was kept"
    ;;
esac

# The application's engine starts with or without a device; without one, on
# the null output at 48 kHz (the reload probe is not the application).
if [ "$mode" != "reload" ] && [ "$mode" != "windows" ]; then
  if grep -qF "No output device found" "$core_log"; then
    expect_line "$core_log" "Audio engine started at 48000 Hz"
  else
    expect_line "$core_log" "Audio engine started at"
  fi
fi

if [ "$failures" -ne 0 ]; then
  print_logs
  exit 1
fi
grep -F "window shown via" "$core_log"
[ "$mode" = "firstkey" ] && grep -F -e "[NOTE WAIT]" -e "set_tone called" -e "fast-start group done" "$core_log"
echo "window test $mode: all checks passed"
