#!/usr/bin/env bash
# The test command's check of the runner's home (scripts/untouched_home.sh):
# a run that only reads the prepared home passes with the command's status; a
# file added, a setting rewritten with the same bytes, an instrument removed
# or a log appended to fails the run and is named; the driver program started
# without a home of its own finds the prepared library and fails the run.
#
#   untouched_home_test.sh SCRIPT QUIRAVO_DEV
set -uo pipefail
script=$1 driver=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# case: status, then the lines the report must hold (each a grep pattern), then
# `--` and the command run in the prepared home.
case_of() {  # name status pattern... -- command...
  local name=$1 want=$2
  shift 2
  local patterns=()
  while [ "$1" != "--" ]; do patterns+=("$1"); shift; done
  shift
  local status=0
  bash "$script" "$@" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || { fail "$name: status $status, expected $want"; cat "$work/out"; return; }
  local pattern
  for pattern in "${patterns[@]}"; do
    grep -q -- "$pattern" "$work/out" || { fail "$name: the report lacks '$pattern'"; cat "$work/out"; }
  done
  if [ "$want" -eq 0 ] && grep -q "FAILED" "$work/out"; then fail "$name: reported a change"; cat "$work/out"; fi
}

case_of "reading" 0 -- bash -c 'ls -laR "$HOME" >/dev/null && cat "$HOME/Music/Quiravo/.data-free/menu_settings.json" >/dev/null'
case_of "failing command" 3 -- bash -c 'exit 3'
case_of "preset added" 1 "added:   Music/Quiravo/.data-free/presets/fx_presets/New.json" "changed: Music/Quiravo/.data-free/presets/fx_presets$" \
  -- bash -c 'echo "{}" >"$HOME/Music/Quiravo/.data-free/presets/fx_presets/New.json"'
case_of "settings rewritten alike" 1 "changed: Music/Quiravo/.data-free/menu_settings.json" \
  -- bash -c 'f="$HOME/Music/Quiravo/.data-free/menu_settings.json"; cp "$f" "$f.new" && mv "$f.new" "$f"'
case_of "instrument removed" 1 "removed: Music/Quiravo/audio/chords/pianos/Own_Piano/C4.wav" \
  -- bash -c 'rm "$HOME/Music/Quiravo/audio/chords/pianos/Own_Piano/C4.wav"'
case_of "log appended" 1 "changed: .local/state/quiravo-free/logs/app.log" \
  -- bash -c 'echo more >>"$XDG_STATE_HOME/quiravo-free/logs/app.log"'
case_of "failing command that wrote" 4 "added:   Music/x" -- bash -c 'touch "$HOME/Music/x"; exit 4'

# The folders the command sees: the home and its XDG folders in the prepared
# home, the caches outside it.
bash "$script" bash -c 'printf "%s\n" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"' \
  >"$work/folders" 2>&1 || fail "printing the folders failed: $(cat "$work/folders")"
{
  read -r home
  read -r config
  read -r data
  read -r state
  read -r cache
} <"$work/folders"
[ "${home:-}" != "${HOME:-}" ] && [ -n "${home:-}" ] || fail "HOME is the runner's: ${home:-}"
for folder in "${config:-}" "${data:-}" "${state:-}"; do
  case "$folder" in "$home"/*) ;; *) fail "an XDG folder outside the prepared home: $folder (home $home)" ;; esac
done
case "${cache:-}" in "$home"/* | "") fail "the caches are in the prepared home: ${cache:-}" ;; esac

# The fault this guards against: the driver started in the runner's home
# reads and writes the library and settings it finds there.
printf '{"cmd": "list_instruments"}\n' >"$work/script.jsonl"
status=0
bash "$script" bash -c '"$0" ipc <"$1" >/dev/null 2>&1' "$driver" "$work/script.jsonl" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "Music/Quiravo" "$work/out" ||
  { fail "a driver started in the prepared home was not caught (status $status)"; cat "$work/out"; }

[ "$failures" -eq 0 ] || exit 1
echo "the home check passes a reading run and names what a run added, changed or removed"
