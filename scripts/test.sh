#!/usr/bin/env bash
# Installs every dependency, builds everything from nothing and runs every test
# (GoogleTest suites, the page's tests, browser and window tests) through ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# Let ccache reuse objects across clones of the repository at other paths.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

build="${QUIRAVO_BUILD_DIR:-build/test}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRAVO_WERROR=ON
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
