#!/usr/bin/env bash
# The build step behind the build tree's resources folder (the resources the
# application finds when it runs from the build tree): the committed files of
# public/ copied in, then the default library, impulse responses and piano
# noises made by quiravo-make-resources and settled by the application's own
# library pipeline and analysis jobs, so start-up finds nothing to write.
# The rendering is redone only when its recipe (this script and the maker's
# sources) or its tools (the soundfont and the libraries, by package version)
# change; otherwise the step only refreshes the copy of public/.
#
# usage: build-resources.sh OUT SOURCE_ROOT MAKE_RESOURCES QUIRAVO_DEV RELPROBE STAMP
set -euo pipefail
out="$1" src="$2" maker="$3" dev="$4" relprobe="$5" stamp="$6"
soundfont="${QUIRAVO_SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"

recipe_hash() {
  {
    cat "$src/scripts/build-resources.sh"
    find "$src/src/bin/make-resources" -type f | LC_ALL=C sort | xargs cat
    echo "$soundfont"
    stat -c '%s %Y' "$soundfont"
    dpkg-query -W -f='${Package} ${Version}\n' fluid-soundfont-gm libfluidsynth3 libsndfile1 \
      espeak-ng librubberband2 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}

if [ ! -f "$soundfont" ]; then
  echo "build-resources: no soundfont at $soundfont (scripts/install-deps.sh installs fluid-soundfont-gm)" >&2
  exit 1
fi

hash="$(recipe_hash)"
mkdir -p "$out"
if [ "$(cat "$out/.recipe-hash" 2>/dev/null || true)" != "$hash" ] || [ ! -d "$out/audio" ]; then
  echo "build-resources: rendering the default library into $out" >&2
  fresh="$out.new"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  "$maker" "$fresh" --soundfont "$soundfont"
  "$dev" library "$fresh/audio" --quiet --settle "$relprobe" > /dev/null
  rm -rf "$out/audio" "$out/.recipe-hash"
  mv "$fresh/audio" "$out/audio"
  rm -rf "$fresh"
  echo "$hash" > "$out/.recipe-hash"
fi

if [ -d "$src/public" ]; then cp -a "$src/public/." "$out/"; fi
touch "$stamp"
