#!/usr/bin/env bash
# Window test of the output FX panel as WebKitGTK lays it out: the real quiravo
# program under the X server the caller provides, serving the built page with
# the panel open and a reporter that writes the panel's layout to the
# front-end log whenever the window settles at a new size. The window is
# resized from the smallest size it allows to a large screen's; at each size no
# control may leave its strip, no strip may cover another, every number box
# keeps its text and label, and the panel stays inside the window.
#   fx_layout_window_test.sh QUIRAVO BUNDLE_JSON SCREENSHOT
set -uo pipefail
quiravo=$1 bundle=$2 shot=$3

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

for size in 600x250 1280x800 1440x900 1920x1080; do
  [ -n "$win" ] || break
  xdotool windowsize --sync "$win" "${size%x*}" "${size#*x}"
  # a busy machine's web view may take a while to lay a large window out
  wait_for "$frontend" "[fx-layout] $size zoom " 60 || continue
  capture_screen "${shot%.png}-$size.png"
  grep -F "[fx-layout] $size " "$frontend" | sed 's/^.*\[fx-layout\]/  /'
  summary=$(grep -F "[fx-layout] $size zoom " "$frontend" | tail -n 1)
  [ "${summary##* faults }" = 0 ] || fail "the FX panel at $size: ${summary##*\[fx-layout\] }"
  [ "$(sed -n 's/.* strips \([0-9]*\) .*/\1/p' <<<"$summary")" = 7 ] || fail "the FX panel at $size does not show its seven strips"
done

kill "$pid"
expect_exit "$pid" 20 "the program did not exit"
wait "$pid" 2>/dev/null
pid=
if [ "$failures" -gt 0 ]; then
  echo "--- core log"; tail -n 60 "$work/core.log"
  echo "--- front-end log"; tail -n 60 "$frontend"
  exit 1
fi
echo "PASS"
