#!/usr/bin/env bash
# Installs every dependency, builds everything from nothing and runs every test
# (GoogleTest suites, the page's tests, browser and window tests) through ctest,
# in a prepared home that the run must leave as it found it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# Let ccache reuse objects across clones of the repository at other paths.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

build="${QUIRAVO_BUILD_DIR:-build/test}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRAVO_WERROR=ON
cmake --build "$build" --parallel "$(nproc)"
# The suite runs in a prepared home that stands in for the runner's, and the
# run fails when anything there was changed, added or removed: no test may
# touch its runner's settings or library.
bash scripts/untouched_home.sh ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
