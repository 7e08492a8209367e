#!/usr/bin/env bash
# Installs every package the build, the application and the tests need on Debian 12.
# The one list of dependencies: the run command, the test command and CI all call it.
set -euo pipefail

APT_PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache git lld
  # core libraries
  nlohmann-json3-dev libfmt-dev zlib1g-dev libglib2.0-dev
  libsndfile1-dev libmpg123-dev libfftw3-dev librubberband-dev
  librtaudio-dev libasound2-dev libpulse-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libsodium-dev
  # the updater's package unpacking
  libarchive-dev
  libevdev-dev libx11-dev libxfixes-dev libxtst-dev
  # opening folders and files in the desktop's file manager; the pack type's
  # registration and its test (shared-mime-info, GIO's guesser)
  xdg-utils shared-mime-info libglib2.0-bin
  # the output tests' private sound server with null sinks, and its pactl
  pulseaudio pulseaudio-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the convolution benchmark's side-by-side peer
  libzita-convolver-dev
  # the voice-engine benchmark's side-by-side peer
  libfluidsynth-dev
  # the resampler benchmark's side-by-side peer
  libsoxr-dev
  xvfb xauth imagemagick chromium dbus-x11 dbus-daemon sox
  # window tests: a right click and the window's icon property
  xdotool x11-utils
  # fuzz targets: clang with the libFuzzer runtime (ASan/UBSan)
  clang libclang-rt-14-dev
  # the default library and voices, rendered into the build tree's resources
  fluidsynth fluid-soundfont-gm espeak-ng
  # MP3 encoder behind libsndfile's MP3 writer: the decoding tests make their MP3 fixtures with it
  libmp3lame0
  # an independent reader of the free-play take's MIDI file
  python3-mido
  # the bug report's local HTTPS test service: its certificate authority and server
  openssl python3
  # the updater's tests: signatures made by an independent minisign
  minisign
  # the sequencer tests' guest (tests/guest): software-emulated machine, its
  # init, its initramfs, the kernel modules' dependency list, and the MIDI
  # tools the tests play and write with
  qemu-system-x86 busybox-static cpio kmod alsa-utils
)

need_apt=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need_apt+=("$p")
done
command -v node >/dev/null 2>&1 || need_apt+=(nodejs)
command -v npm >/dev/null 2>&1 || need_apt+=(npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ((${#need_apt[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need_apt[@]}" </dev/null
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian's kernel for the sequencer tests' guest, unpacked into a cache and
# never installed; a package list too old to name a fetchable kernel is
# refreshed once. Without it the guest tests skip, saying so.
if ! bash "$here/tests/guest/fetch-kernel.sh"; then
  { $SUDO apt-get update -qq && bash "$here/tests/guest/fetch-kernel.sh"; } ||
    echo "install-deps: no guest kernel; the sequencer tests in the guest will be skipped" >&2
fi

# The page's packages, pinned by its lock file.
if [ -f "$here/ui/package-lock.json" ]; then
  (cd "$here/ui" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
fi
