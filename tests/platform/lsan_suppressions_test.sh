#!/usr/bin/env bash
# The LeakSanitizer suppressions of the asan preset hide what the system
# libraries keep and never a leak of ours: a leak of ours in a function
# JavaScriptCore calls is reported, and nothing else is, though the probe also
# builds and destroys a web view, whose few blocks WebKit keeps. Without the
# line that names the function building the view (under AddressSanitizer), or
# with no suppressions at all, more is reported: the file hides what it is
# there to hide.
#   lsan_suppressions_test.sh PROGRAM SUPPRESSIONS SANITIZED CXX
# PROGRAM needs a display (x_session.sh). SANITIZED: ON when PROGRAM is built
# with AddressSanitizer; otherwise the standalone LeakSanitizer runtime of the
# compiler CXX is preloaded.
set -uo pipefail
program=$1 suppressions=$2 sanitized=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The web view keeps its storage in a home of the probe's own, as the window
# tests' does.
source "$(dirname "${BASH_SOURCE[0]}")/../shell/window_helpers.sh"
isolated_home "$work"

preload=
if [ "$sanitized" != "ON" ]; then
  preload=$("$cxx" -print-file-name=liblsan.so)
  [ -f "$preload" ] || { echo "SKIPPED: no LeakSanitizer runtime beside $cxx"; exit 77; }
fi

failures=0

# Runs the probe with the suppressions file $1, its output in $2; answers the
# bytes leaked in its summary line (none: 0) and its exit status.
run_probe() {  # suppressions out
  # Full stacks, as the window tests ask for (x_session.sh), so that names deep
  # in them match as they would in any run.
  local options="suppressions=$1:fast_unwind_on_malloc=0:exitcode=23" status
  if [ -n "$preload" ]; then
    LD_PRELOAD="$preload" LSAN_OPTIONS="$options" "$program" >"$2" 2>&1
  else
    LSAN_OPTIONS="$options" "$program" >"$2" 2>&1
  fi
  status=$?
  grep -q "the web view was built and destroyed" "$2" || fail "no web view was built and destroyed ($(basename "$2"))"
  grep -q "the callback ran" "$2" || fail "the callback did not run ($(basename "$2"))"
  probe_status=$status
  leaked=$(sed -n 's/^SUMMARY: .*Sanitizer: \([0-9]*\) byte(s) leaked.*/\1/p' "$2")
  leaked=${leaked:-0}
}

# The leak checker scans memory conservatively: a stale copy of the leaked
# pointer left in a register or in memory JavaScriptCore still holds now and
# then keeps the callback's block reachable, and a run reports nothing at all
# (about one run in four beside the window tests). A suppression would hide the block in
# every run, so the probe runs again, up to five times, until one reports it.
for attempt in 1 2 3 4 5; do
  run_probe "$suppressions" "$work/all.out"
  [ "$probe_status" -eq 23 ] && break
  echo "run $attempt with the project's suppressions reported no leak (status $probe_status); running again"
done
expect_leak_status() { [ "$probe_status" -eq 23 ] || fail "exit status $probe_status, not LeakSanitizer's 23 ($1)"; }
expect_leak_status all.out
grep -q "Direct leak of 123 byte(s)" "$work/all.out" || fail "the suppressions hide the leak in the callback"
grep -q "SUMMARY: .*Sanitizer: 123 byte(s) leaked in 1 allocation(s)" "$work/all.out" ||
  fail "more than the callback's leak reported: WebKit's own are not all named"

grep -q "^leak:quiravo::platform::new_web_view$" "$suppressions" ||
  fail "no line names the function that builds a web view"
# Only AddressSanitizer's leak checker sees the blocks WebKit keeps of a
# destroyed view (192 bytes in 4); the standalone one finds them reachable.
if [ "$sanitized" = "ON" ]; then
  grep -v "^leak:quiravo::platform::new_web_view$" "$suppressions" >"$work/without_view.supp"
  run_probe "$work/without_view.supp" "$work/without_view.out"
  expect_leak_status without_view.out
  [ "$leaked" -gt 123 ] || fail "without the line naming new_web_view, $leaked bytes leaked: the line hides nothing"
  grep -q "in quiravo::platform::new_web_view" "$work/without_view.out" ||
    fail "without the line naming new_web_view, no leak below it was reported"
fi

: >"$work/empty.supp"
run_probe "$work/empty.supp" "$work/empty.out"
expect_leak_status empty.out
[ "$leaked" -gt 123 ] || fail "with no suppressions, $leaked bytes leaked: the file hides nothing"

if [ "$failures" -ne 0 ]; then
  for out in "$work"/*.out; do
    echo "--- $(basename "$out")"
    cat "$out"
  done
  exit 1
fi
echo "the leak in the callback is reported, and nothing else; the suppressions hide the web view's blocks"
