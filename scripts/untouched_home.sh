#!/usr/bin/env bash
# Runs a command (the test suite) in a prepared home that stands in for the
# runner's, and fails when the command changed, added or removed anything
# there. The prepared home holds what a musician's holds: a library with an
# instrument, settings, a preset, the music folder named in user-dirs.dirs and
# logs, so a test program that falls back to the home also finds a library of
# someone else's, as it would on a developer's machine.
#
#   untouched_home.sh [--keep] COMMAND [ARG...]
#
# HOME and the XDG configuration, data and state folders point into the
# prepared home while COMMAND runs. The runner's caches (XDG_CACHE_HOME,
# ccache's folder, npm's) stay where they were and are named explicitly, so
# that what refreshes them is not counted; a runner without XDG_RUNTIME_DIR
# gets a private one. So the runner's real home sees none of the run's
# settings or libraries, and the prepared one is compared entry by entry:
# path, type, mode, inode, modification time, link target and the content's
# hash. With --keep the prepared home is left for inspection.
#
# The exit status is COMMAND's when it failed, else 1 when the home changed,
# else 0.
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: untouched_home.sh [--keep] COMMAND [ARG...]" >&2
  exit 2
fi

# The caches named before HOME moves: each default depends on the home.
runner_home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$runner_home/.cache}"
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DIR:-}" ]; then
  CCACHE_DIR="$(ccache --get-config cache_dir 2>/dev/null || true)"
  [ -n "$CCACHE_DIR" ] && export CCACHE_DIR || unset CCACHE_DIR
fi
export npm_config_cache="${npm_config_cache:-$runner_home/.npm}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quiravo-runner-home-XXXXXX")"
home="$work/home"
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi
# Without a runtime folder the sound server's client library links one into
# the home's configuration; a runner without one gets a private one here.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
fi

# What a musician's home holds of Quiravo's.
plant() {  # path text
  mkdir -p "$(dirname "$home/$1")"
  printf '%s\n' "$2" >"$home/$1"
}
plant .config/user-dirs.dirs 'XDG_MUSIC_DIR="$HOME/Music"'
plant Music/Quiravo/audio/chords/pianos/Own_Piano/instrument.json '{"name": "Own Piano", "type": "chords"}'
plant Music/Quiravo/audio/chords/pianos/Own_Piano/C4.wav 'RIFF'
plant Music/Quiravo/.data-free/menu_settings.json '{"theme": "dark", "audioSecondLocation": ""}'
plant Music/Quiravo/.data-free/presets/fx_presets/Own.json '{"version": 1}'
plant Music/Quiravo/.data-free/audio_library_seen ''
plant Music/Quiravo/user_recordings_free/Own_Take/take.mid 'MThd'
plant .local/state/quiravo-free/logs/app.log 'an earlier session'
plant .local/share/quiravo/.data-free/menu_settings.json '{}'

# One line per entry, sorted: path, type, mode, inode, modification time, link
# target and, for a file, its content's hash.
snapshot() {
  (
    cd "$home"
    find . -printf '%p\t%y\t%m\t%i\t%T@\t%l\n' | while IFS= read -r line; do
      path="${line%%$'\t'*}"
      if [ -f "$path" ] && [ ! -L "$path" ]; then
        line="$line"$'\t'"$(sha256sum <"$path" | cut -d' ' -f1)"
      fi
      printf '%s\n' "$line"
    done | LC_ALL=C sort
  )
}

# The paths of the lines only in the first listing.
paths_only_in() {  # listing other
  LC_ALL=C comm -23 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | cut -f1 | sed 's|^\./||' | LC_ALL=C sort -u
}

before="$(snapshot)"
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" "$@" || status=$?
after="$(snapshot)"

if [ "$before" != "$after" ]; then
  old="$(paths_only_in "$before" "$after")"
  new="$(paths_only_in "$after" "$before")"
  {
    echo "FAILED: the run changed the home it was given in place of the runner's:"
    LC_ALL=C comm -12 <(printf '%s\n' "$old") <(printf '%s\n' "$new") | sed '/^$/d; s/^/  changed: /'
    LC_ALL=C comm -23 <(printf '%s\n' "$old") <(printf '%s\n' "$new") | sed '/^$/d; s/^/  removed: /'
    LC_ALL=C comm -13 <(printf '%s\n' "$old") <(printf '%s\n' "$new") | sed '/^$/d; s/^/  added:   /'
    if [ "$keep" -eq 1 ]; then echo "(kept for inspection: $home)"; fi
  } | head -300 >&2
  if [ "$status" -ne 0 ]; then exit "$status"; fi
  exit 1
fi
if [ "$keep" -eq 1 ]; then echo "the home was left as it was found: $home" >&2; fi
exit "$status"
