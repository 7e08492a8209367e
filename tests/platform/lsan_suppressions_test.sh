#!/usr/bin/env bash
# The LeakSanitizer suppressions of the asan preset name what the system
# libraries keep, never a library that our code runs above: a leak of ours in
# a function JavaScriptCore calls is reported, and nothing else is.
#   lsan_suppressions_test.sh PROGRAM SUPPRESSIONS SANITIZED CXX
# SANITIZED: ON when PROGRAM is built with AddressSanitizer; otherwise the
# standalone LeakSanitizer runtime of the compiler CXX is preloaded.
set -uo pipefail
program=$1 suppressions=$2 sanitized=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Full stacks, so that names deep in them match as they would in any run.
options="suppressions=$suppressions:fast_unwind_on_malloc=0:exitcode=23"
if [ "$sanitized" = "ON" ]; then
  LSAN_OPTIONS="$options" "$program" >"$work/out" 2>&1
else
  runtime=$("$cxx" -print-file-name=liblsan.so)
  [ -f "$runtime" ] || { echo "SKIPPED: no LeakSanitizer runtime beside $cxx"; exit 77; }
  LD_PRELOAD="$runtime" LSAN_OPTIONS="$options" "$program" >"$work/out" 2>&1
fi
status=$?
failures=0
grep -q "the callback ran" "$work/out" || { echo "FAIL: the callback did not run"; failures=1; }
[ "$status" -eq 23 ] || { echo "FAIL: exit status $status, not LeakSanitizer's 23"; failures=1; }
grep -q "Direct leak of 123 byte(s)" "$work/out" ||
  { echo "FAIL: the suppressions hide the leak in the callback"; failures=1; }
grep -q "SUMMARY: .*Sanitizer: 123 byte(s) leaked in 1 allocation(s)" "$work/out" ||
  { echo "FAIL: more than the callback's leak reported: JavaScriptCore's own are not all named"; failures=1; }
if [ "$failures" -ne 0 ]; then
  cat "$work/out"
  exit 1
fi
echo "the leak in the callback is reported, and nothing else"
