#!/usr/bin/env bash
# Key to sound in the window, per buffer-size preference: for each size, a
# private PulseAudio server (one 48 kHz null sink, ended by its PID), the real
# quiravo program on its own X display and session bus (x_session.sh) with an
# empty home folder, the shipped library and the preference set in its
# settings file; presses of the key 3 sent through XTEST while the sink's
# monitor is recorded. key_to_sound.py says how the two clocks are aligned.
#   key_to_sound.sh QUIRAVO [PRESSES] [FRAMES...]
# PRESSES: 20 by default; FRAMES: 256 128 64 by default. Prints each press
# and, per size, median and p90 in ms from the key event to the sound's onset
# at the sink's monitor, with the sink's own latency beside them.
# Not a ctest test: it takes a minute per size and its figures are for reading.
set -uo pipefail
quiravo=${1:?usage: key_to_sound.sh QUIRAVO [PRESSES] [FRAMES...]}
presses=${2:-20}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 128 64)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tests="$here/../../tests/shell"

root=$(mktemp -d)
server=
end_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$server" 2>/dev/null && kill -9 "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
}
trap 'end_server; rm -rf "$root"' EXIT

results=()
for frames in "${sizes[@]}"; do
  work="$root/$frames"
  mkdir -p "$work/pulse/runtime" "$work/pulse/home" "$work/pulse/state"
  socket="$work/pulse/native"
  # real-time scheduling where the system allows it, as a desktop's server has
  HOME="$work/pulse/home" XDG_RUNTIME_DIR="$work/pulse/runtime" XDG_STATE_HOME="$work/pulse/state" \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=yes --high-priority=yes --log-target=stderr \
    --load="module-null-sink sink_name=bench rate=48000 sink_properties=device.description=Bench" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" 2>"$work/pulse.log" &
  server=$!
  for _ in $(seq 1 200); do
    [ -S "$socket" ] && pactl -s "unix:$socket" info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl -s "unix:$socket" info >/dev/null 2>&1; then
    echo "pulseaudio did not come up:" >&2
    tail -n 20 "$work/pulse.log" >&2
    exit 1
  fi
  (
    source "$tests/window_helpers.sh"
    isolated_home "$work"
    export PULSE_SERVER="unix:$socket" QUIRAVO_LOG=info QUIRAVO_DEV_SPLASH_TIMEOUT_MS=30000
    bash "$tests/x_session.sh" "$work/x" python3 "$here/key_to_sound.py" "$quiravo" "$work" "$frames" "$presses" bench
  ) | tee "$work/out.txt"
  end_server
  line=$(grep '^RESULT' "$work/out.txt")
  results+=("${line:-RESULT frames=$frames failed (see above)}")
done
printf '%s\n' "${results[@]}"
