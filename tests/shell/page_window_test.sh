#!/usr/bin/env bash
# Window tests of the page as WebKitGTK draws it: the real quiravo program under
# the X server the caller provides, serving the built page with a test page of
# ui/tests/window that writes what it measures to the front-end log.
#   page_window_test.sh MODE QUIRAVO BUNDLE_JSON SCREENSHOT
# MODE: fx_layout (the output FX panel open while the window is resized from the
#       smallest size it allows to a large screen's: at each size no control
#       may leave its strip, no strip may be cut off by the panel or cover
#       another, every control shows or can be scrolled to, every number box
#       keeps its text and label, the reverb's name (the shipped response's,
#       then a user's long one) is whole wherever it can be and otherwise has
#       a title holding it, and the panel stays inside the window),
#       record_look (a take recording through the keys, Ctrl+0 and the key 1
#       held, in a 1024x640 window: in each of the five themes the recording
#       button's lettering reads at 4.5:1 or more against its face as painted
#       on the screen).
set -uo pipefail
mode=$1 quiravo=$2 bundle=$3 shot=$4

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/window_helpers.sh"
isolated_home "$work"
export QUIRAVO_DEV_PAGE_BUNDLE="$bundle" QUIRAVO_DEV_SPLASH_TIMEOUT_MS=30000
frontend="$XDG_STATE_HOME/quiravo-free/logs/frontend.log"
failures=0

"$quiravo" >"$work/core.log" 2>&1 &
pid=$!
wait_for "$work/core.log" "window shown via" 60
win=$(xdotool search --onlyvisible --name 'quiravo free' | head -n 1)
[ -n "$win" ] || fail "no visible window named [quiravo free]"

# The contrast of the CSS colour TEXT (drawn on a stroke of the CSS colour
# STROKE, or "none") against the median colour of the screen inside the box.
face_contrast() {  # picture text stroke
  convert "$1" -depth 8 txt:- | python3 -c '
import re, statistics, sys
text, stroke = sys.argv[1], sys.argv[2]
pixels = [tuple(map(int, m.groups())) for m in (re.search(r"\((\d+),(\d+),(\d+)", l) for l in sys.stdin) if m]
face = [statistics.median(p[i] for p in pixels) for i in range(3)]
def parse(css):
    v = [float(x) for x in re.findall(r"[\d.]+", css)]
    return v[:3], (v[3] if len(v) > 3 else 1.0)
def over(css, under):
    rgb, a = parse(css)
    return [c * a + u * (1 - a) for c, u in zip(rgb, under)]
def lum(rgb):
    ch = [c / 255 for c in rgb]
    ch = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in ch]
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2]
ground = face if stroke == "none" else over(stroke, face)
hi, lo = sorted([lum(over(text, ground)), lum(ground)], reverse=True)
print("%.2f %s" % ((hi + 0.05) / (lo + 0.05), "#%02x%02x%02x" % tuple(round(c) for c in face)))
' "$2" "$3"
}

# A picture of the screen (or of CROP of it) once WebKitGTK has painted what
# the page has laid out: pictures a second apart until two agree.
steady_picture() {  # picture [crop]
  local crop=() next="$1.next.png"
  [ -n "${2:-}" ] && crop=(-crop "$2")
  import -window root "${crop[@]}" "$1"
  for _ in 1 2 3 4 5; do
    sleep 1
    import -window root "${crop[@]}" "$next"
    if cmp -s <(convert "$1" rgb:-) <(convert "$next" rgb:-); then break; fi
    mv "$next" "$1"
  done
  rm -f "$next"
}

# The FX panel's layout at each window size: the lines the page reports and
# a picture, and a failure for every fault it finds. LABEL is what the page
# adds to the size in its lines ("" or "/long").
measure_fx_layout() {  # label size...
  local label=$1 size summary
  shift
  for size in "$@"; do
    [ -n "$win" ] || break
    xdotool windowsize --sync "$win" "${size%x*}" "${size#*x}"
    size+=$label
    # a busy machine's web view may take a while to lay a large window out
    wait_for "$frontend" "[fx-layout] $size zoom " 60 || { fail "the FX panel at $size was not measured"; continue; }
    eval "$(xdotool getwindowgeometry --shell "$win")"
    steady_picture "${shot%.png}-${size//\//-}.png" "${WIDTH}x$HEIGHT+$X+$Y"
    grep -F "[fx-layout] $size " "$frontend" | sed 's/^.*\[fx-layout\]/  /'
    summary=$(grep -F "[fx-layout] $size zoom " "$frontend" | tail -n 1)
    [ "${summary##* faults }" = 0 ] || fail "the FX panel at $size: ${summary##*\[fx-layout\] }"
    [ "$(sed -n 's/.* strips \([0-9]*\) .*/\1/p' <<<"$summary")" = 7 ] || fail "the FX panel at $size does not show its seven strips"
  done
}

case "$mode" in
  fx_layout)
    # 650x250: a window as short as allowed whose middle row takes two lines;
    # 705x250 and 695x640 to 715x640: its strips just fit one line, which
    # leaves REV too narrow for the shipped response's name unless the row
    # puts REV on a line of its own (at 690 it does, from 720 REV has room)
    measure_fx_layout "" 600x250 650x250 705x250 695x640 700x640 705x640 710x640 715x640 \
      1024x640 1280x800 1440x900 1920x1080 2560x1440
    # a user's response with a long name, from the large screen's size down
    if [ -n "$win" ]; then
      xdotool windowfocus --sync "$win"
      xdotool key F9
    fi
    measure_fx_layout /long 2560x1440 1920x1080 1024x640 705x640 600x250
    ;;
  record_look)
    if [ -n "$win" ]; then
      xdotool windowsize --sync "$win" 1024 640
      wait_for "$work/core.log" "fully loaded" 30
      xdotool windowfocus --sync "$win"
      eval "$(xdotool getwindowgeometry --shell "$win")"
      xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
      xdotool key ctrl+0
      wait_for "$work/core.log" "[rec] started take quiravo free " 10
      xdotool keydown 1
      for theme in 0 3 4 5 6; do
        wait_for "$frontend" "[rec-look] $theme box " 60 || continue
        line=$(grep -F "[rec-look] $theme box " "$frontend" | tail -n 1)
        read -r bx by bw bh <<<"$(sed 's/.* box \([0-9]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\) .*/\1 \2 \3 \4/' <<<"$line")"
        text=$(sed 's/.* text \(rgba\{0,1\}([^)]*)\).*/\1/' <<<"$line")
        stroke=$(sed 's/.* stroke \(.*\)$/\1/' <<<"$line")
        # the face inside its 2-pixel border
        picture="${shot%.png}-theme$theme.png"
        # WebKitGTK may put the new theme on the screen a while after the page has it
        steady_picture "$picture" "$((bw - 8))x$((bh - 8))+$((X + bx + 4))+$((Y + by + 4))"
        read -r ratio face < <(face_contrast "$picture" "$text" "$stroke")
        echo "  theme $theme: $text on $face (stroke $stroke): $ratio:1"
        awk -v r="$ratio" 'BEGIN { exit !(r >= 4.5) }' || fail "theme $theme: the recording button's $text on $face reads at $ratio:1"
      done
      xdotool keyup 1
      capture_screen "$shot"
    fi
    ;;
esac

stop_program "the program"
if [ "$failures" -gt 0 ]; then
  echo "--- core log"; tail -n 60 "$work/core.log"
  echo "--- front-end log"; tail -n 60 "$frontend"
  exit 1
fi
echo "PASS"
