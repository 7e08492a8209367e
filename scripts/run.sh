#!/usr/bin/env bash
# Installs every dependency, builds the application and runs it with the shipped
# default library. Without a display it runs under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${QUIRAVO_BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRAVO_TESTS=OFF -DQUIRAVO_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target quiravo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/quiravo" "$@"
fi
exec "$build/quiravo" "$@"
