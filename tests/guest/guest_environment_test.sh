#!/usr/bin/env bash
# The command the guest runs, run here as the guest runs it (from an empty
# environment): the sanitizers' options given to run-in-guest.sh arrive
# unchanged, spaces and quotes included, and one that was not set stays unset.
set -uo pipefail
guest_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$work/a b's.supp:exitcode=23"
export UBSAN_OPTIONS='print_stacktrace=1:log_path="x y"'
unset TSAN_OPTIONS
show='for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do printf "%s=%s\n" "$v" "${!v-(unset)}"; done'
# Bounded: a script that does not know the option boots a guest instead.
timeout 120 bash "$guest_dir/run-in-guest.sh" --print-command -- bash -c "$show" >"$work/command" 2>&1 ||
  { echo "FAIL: run-in-guest.sh --print-command failed:"; cat "$work/command"; exit 1; }
got=$(env -i /bin/bash "$work/command" 2>&1)
want=$(bash -c "$show")
if [ "$got" != "$want" ]; then
  echo "FAIL: the guest's command does not carry the sanitizers' options"
  diff <(echo "$want") <(echo "$got")
  echo "--- the command"; cat "$work/command"
  exit 1
fi
echo "$got"
echo "the guest's command carries the sanitizers' options"
