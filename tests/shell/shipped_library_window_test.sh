#!/usr/bin/env bash
# Window test over the default library the build ships: the real quiravo
# program, as scripts/run.sh starts it, under the X server the caller provides
# (x_session.sh) and a private session bus, with an empty home folder.
#   shipped_library_window_test.sh MODE QUIRAVO SHIPPED_AUDIO SCREENSHOT
# MODE: fresh (no library of the user's own: the shipped one is played as it
#       ships; the instrument menu finds a factory instrument by name, the key 3
#       starts notes, and no file of the shipped folder changes),
#       seeded (one instrument of the user's own: the first start copies the
#       shipped instruments in beside it and says so, the menu finds both kinds,
#       and the second start copies nothing, says nothing and changes no file),
#       take (a take of the shipped library through the keys: Ctrl+0, the key 3,
#       Ctrl+0 and Ctrl+0 again, then Enter in the save prompt, leave a take folder
#       whose WAV sounds E minor and whose MIDI file holds its notes; the page
#       logs no take warning; then a second take, open when SIGTERM ends the
#       program, is recovered by the next start and sounds E minor).
set -uo pipefail
mode=$1 quiravo=$2 shipped=$3 shot=$4

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/window_helpers.sh"
isolated_home "$work"
export QUIRAVO_DEV_SPLASH_TIMEOUT_MS=30000
export QUIRAVO_LOG="info,quiravo::voice_manager=debug"
library="$HOME/Music/Quiravo/audio"
recordings="$HOME/Music/Quiravo/user_recordings_free"
frontend="$XDG_STATE_HOME/quiravo-free/logs/frontend.log"
failures=0

screenshot() { capture_screen "$1"; }
# Every file below a folder with its checksum, names included.
checksums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }

start() {  # log
  run_log=$1
  "$quiravo" >"$1" 2>&1 &
  pid=$!
  wait_for "$1" "window shown via" 60
  sleep 3
  win=$(xdotool search --onlyvisible --name 'quiravo free' | head -n 1)
  [ -n "$win" ] || fail "no visible window named [quiravo free]"
  # the whole screen, so that the picture shows the whole menu
  [ -n "$win" ] && xdotool windowsize --sync "$win" 1280 800 && sleep 1
}
stop() { stop_program "the program" "$run_log"; }
# Opens the instrument menu (the page is laid out 910 px wide and scaled to the
# window; the picker sits on pad column 7.5 of the top bar, 35 px down), takes
# a picture of it, then searches `text` and chooses the first match.
choose() {  # log text picture set_tone-count
  [ -n "$win" ] || return
  xdotool windowfocus --sync "$win"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  read -r px py < <(awk -v x="$X" -v y="$Y" -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
    s = (w - 20) / 950; t = (h - 20) / 360; if (t < s) s = t
    printf "%d %d\n", x + w / 2 + (655 - 455) * s, y + 35 * s }')
  xdotool mousemove "$px" "$py" click 1
  # a slow machine's web view may take seconds to draw the menu
  sleep 6
  screenshot "$3"
  # and the end of the menu, scrolled to
  read -r mx my < <(awk -v px="$px" -v py="$py" -v w="$WIDTH" 'BEGIN { printf "%d %d\n", px, py + w / 5 }')
  xdotool mousemove "$mx" "$my" click --repeat 8 --delay 100 5
  sleep 3
  screenshot "${3%.png}-end.png"
  xdotool type --delay 60 "$2"
  sleep 0.5
  xdotool key Return
  wait_for_count "$1" "[LOAD] set_tone called" "$4" 20
}

before=$(checksums "$shipped")
case "$mode" in
  fresh)
    start "$work/core.log"
    wait_for "$work/core.log" "[LOAD] set_tone called" 20
    choose "$work/core.log" "90s pi" "$shot" 2
    # the menu's 90s piano is the factory one, by its built-in tone number
    tail -n 1 < <(grep -F "[LOAD] set_tone called" "$work/core.log") | grep -qF "tone=13 (" ||
      fail "the menu's 90s piano did not choose tone 13"
    wait_for "$work/core.log" "PianoGrand fully loaded" 20
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
    xdotool keydown 3
    wait_for "$work/core.log" "[NOTE START]" 10
    sleep 0.5
    screenshot "${shot%.png}-playing.png"
    xdotool keyup 3
    sleep 0.5
    stop
    grep -qF "[bundle-seed]" "$work/core.log" && fail "seeding ran without a library of the user's own"
    grep -F "LOAD FAILED" "$work/core.log" && fail "an instrument failed to load"
    log=$work/core.log
    ;;
  seeded)
    # one instrument of the user's own: a sine on every third note
    folder="$library/chords/pianos/My_Own_Piano"
    mkdir -p "$folder"
    for note in $(seq 36 3 96); do
      freq=$(awk -v n="$note" 'BEGIN { printf "%.4f", 440 * 2 ^ ((n - 69) / 12) }')
      sox -n -r 48000 -b 16 -c 1 "$folder/$(printf %03d "$note")_dyn1.wav" synth 1.5 sine "$freq" vol 0.5
    done
    start "$work/first.log"
    wait_for "$work/first.log" "[bundle-seed] copied " 10
    wait_for "$work/first.log" "[LOAD] set_tone called" 20
    choose "$work/first.log" "my own" "$shot" 2
    tail -n 1 < <(grep -F "[LOAD] set_tone called" "$work/first.log") | grep -qE "tone=(25[6-9]|2[6-9][0-9]|[3-9][0-9][0-9]) \(" ||
      fail "the menu's own piano did not choose a library instrument"
    choose "$work/first.log" "open pad" "${shot%.png}-factory.png" 3
    tail -n 1 < <(grep -F "[LOAD] set_tone called" "$work/first.log") | grep -qF "tone=83 (" ||
      fail "the menu's open pad did not choose tone 83"
    # the start-up analysis of the user's instrument ends before the program does
    sleep 5
    stop
    for id in 90s_piano glockenspiel open_pad; do
      [ -n "$(find "$library/chords" -maxdepth 2 -type d -name "$id")" ] || fail "no seeded $id in the library"
    done
    seeded=$(checksums "$library")
    start "$work/second.log"
    wait_for "$work/second.log" "[LOAD] set_tone called" 20
    sleep 3
    stop
    grep -F "[bundle-seed]" "$work/second.log" && fail "the second start seeded or said so"
    [ "$(checksums "$library")" = "$seeded" ] || {
      fail "the second start changed the library"
      diff <(echo "$seeded") <(checksums "$library")
    }
    log=$work/second.log
    ;;
  take)
    log=$work/core.log
    start "$log"
    wait_for "$log" "fully loaded" 30
    if [ -n "$win" ]; then
      xdotool windowfocus --sync "$win"
      eval "$(xdotool getwindowgeometry --shell "$win")"
      xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
      xdotool key ctrl+0
      wait_for "$log" "[rec] started take quiravo free " 10
      xdotool keydown 3
      wait_for "$log" "[NOTE START]" 10
      sleep 1.5
      xdotool keyup 3
      sleep 0.5
      # the take stops and loops; the second stop ends the loop and asks for a name
      xdotool key ctrl+0
      wait_for "$log" "[rec] main pass committed: quiravo free " 10
      sleep 1.5
      xdotool key ctrl+0
      sleep 1.5
      screenshot "${shot%.png}-prompt.png"
      xdotool key Return
      for _ in $(seq 1 100); do
        [ -n "$(find "$recordings" -mindepth 2 -name '*.mid' 2>/dev/null)" ] && break
        sleep 0.1
      done
      sleep 1
      screenshot "$shot"
      # the page's warnings reach frontend.log in batches; give the last one time
      sleep 3
      # A second take, still running when the desktop ends the program: it
      # quits as the Quit item does, which commits no take but closes the
      # open pass with its audio whole, and the next start recovers that.
      # (Any key closes the recording-saved dialog first.)
      xdotool key Escape
      sleep 1
      xdotool key ctrl+0
      wait_for_count "$log" "[rec] started take quiravo free " 2 10
      xdotool keydown 3
      wait_for_count "$log" "[NOTE START]" 2 10
      sleep 1.5
      xdotool keyup 3
      sleep 0.5
    fi
    stop
    folders=$(find "$recordings" -mindepth 1 -maxdepth 1 -type d -name 'quiravo free *' 2>/dev/null)
    if [ "$(printf '%s\n' "$folders" | grep -c .)" -ne 1 ]; then
      fail "not one take folder in $recordings: ${folders:-none}"
      ls -laR "$recordings" 2>/dev/null
    else
      # E minor: E, G and B
      python3 "$(dirname "$0")/take_check.py" "$folders" 4 7 11 || fail "the take folder does not hold the chord"
    fi
    grep -F "[free-rec]" "$frontend" 2>/dev/null && fail "the page logged a take warning"
    passes=$(find "$recordings" -mindepth 1 -maxdepth 1 -type d -name '.rec_*' 2>/dev/null)
    [ -n "$passes" ] || fail "the take open at the SIGTERM left no pass folder"
    start "$work/after.log"
    wait_for "$work/after.log" "[rec-recover] recovered abandoned take" 20
    stop
    recovered=$(find "$recordings/Abandoned Recordings" -mindepth 1 -maxdepth 1 -type d 2>/dev/null)
    if [ "$(printf '%s\n' "$recovered" | grep -c .)" -ne 1 ]; then
      fail "not one recovered take: ${recovered:-none}"
      ls -laR "$recordings" 2>/dev/null
    else
      python3 "$(dirname "$0")/take_check.py" --audio-only "$recovered" 4 7 11 ||
        fail "the take open at the SIGTERM does not hold the chord"
    fi
    ;;
esac
[ "$(checksums "$shipped")" = "$before" ] || fail "the shipped folder changed"

if [ "$failures" -ne 0 ]; then
  print_logs
  exit 1
fi
echo "shipped library window test $mode: all checks passed"
