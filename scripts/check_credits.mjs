#!/usr/bin/env node
// Checks that the credits follow the build: every library the program links
// (pkg_check_modules and find_package in the build files of the program's
// folders) and every package the page ships (ui/package.json "dependencies")
// has a row in the credits catalogue with its text in public/licenses, and no
// such row credits something the build no longer uses. Prints each fault on a
// line of its own and exits 1.
//
// usage: node scripts/check_credits.mjs [ROOT]
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..'));

// Dependency (pkg-config module, CMake package or npm package) -> its text
// below public/licenses, which the catalogue's row names.
const credited = new Map([
  ['sndfile', 'libsndfile.txt'],
  ['libmpg123', 'mpg123.txt'],
  ['glib-2.0', 'glib.txt'],
  ['gio-2.0', 'glib.txt'],
  ['ZLIB', 'zlib.txt'],
  ['CURL', 'curl.txt'],
  ['libsodium', 'libsodium.txt'],
  ['libarchive', 'libarchive.txt'],
  ['rubberband', 'rubberband.txt'],
  ['gtk+-3.0', 'gtk.txt'],
  ['webkit2gtk-4.1', 'webkitgtk.txt'],
  ['rtaudio', 'rtaudio.txt'],
  ['libpulse', 'libpulse.txt'],
  ['alsa', 'alsa-lib.txt'],
  ['libevdev', 'libevdev.txt'],
  ['x11', 'libx11.txt'],
  ['fftw3f', 'fftw.txt'],
  ['nlohmann_json', 'nlohmann-json.txt'],
  ['fmt', 'fmt.txt'],
  ['preact', 'preact.txt'],
  ['@preact/signals', 'preact-signals.txt'],
  ['@fontsource/adlam-display', 'fonts/adlam-display.txt'],
  ['@fontsource/noto-music', 'fonts/noto-music.txt'],
  ['@fontsource/dejavu-sans', 'fonts/dejavu-sans.txt'],
]);
// Build tools that nothing shipped contains.
// fluidsynth only renders the default instruments at build time; what ships is
// the soundfont's sound, whose text is public/licenses/fluid-soundfont.txt.
const buildOnly = new Set(['PkgConfig', 'Threads', 'GTest', 'benchmark', 'fluidsynth']);
const pkgKeywords = new Set(['REQUIRED', 'QUIET', 'IMPORTED_TARGET', 'GLOBAL', 'NO_CMAKE_PATH', 'NO_CMAKE_ENVIRONMENT_PATH']);

function* buildFiles(dir) {
  if (!fs.existsSync(dir)) return;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* buildFiles(p);
    else if (e.name === 'CMakeLists.txt' || e.name.endsWith('.cmake')) yield p;
  }
}

// The program's dependencies: the top build file and the folders the program is
// made of (tests, benchmarks and fuzz helpers bring their own peers).
function linkedDependencies() {
  const found = new Set();
  const files = [path.join(root, 'CMakeLists.txt')];
  for (const dir of ['src', 'platform', 'quiravo-fx', 'trackpad_viz']) files.push(...buildFiles(path.join(root, dir)));
  for (const file of files) {
    if (!fs.existsSync(file)) continue;
    const text = fs.readFileSync(file, 'utf8').replace(/#.*$/gm, '');
    for (const m of text.matchAll(/pkg_check_modules\(\s*\S+\s+([^)]*)\)/g))
      for (const word of m[1].split(/\s+/)) if (word && !pkgKeywords.has(word) && !buildOnly.has(word)) found.add(word.replace(/[<>=].*$/, ''));
    for (const m of text.matchAll(/find_package\(\s*([^\s)]+)/g)) if (!buildOnly.has(m[1])) found.add(m[1]);
  }
  const page = path.join(root, 'ui', 'package.json');
  if (fs.existsSync(page)) for (const name of Object.keys(JSON.parse(fs.readFileSync(page, 'utf8')).dependencies ?? {})) found.add(name);
  return found;
}

const catalogueFile = path.join(root, 'src', 'library_content', 'credits_catalog.cpp');
const catalogue = fs.existsSync(catalogueFile) ? fs.readFileSync(catalogueFile, 'utf8') : '';
const faults = [];
const used = linkedDependencies();
for (const dep of [...used].sort()) {
  const file = credited.get(dep);
  if (!file) {
    faults.push(`${dep}: no credit; add its row to the credits catalogue, its text to public/licenses and its line to scripts/check_credits.mjs`);
    continue;
  }
  if (!fs.existsSync(path.join(root, 'public', 'licenses', file))) faults.push(`${dep}: public/licenses/${file} is missing`);
  if (!catalogue.includes(`"${file}"`)) faults.push(`${dep}: no catalogue row names "${file}"`);
}
for (const [dep, file] of credited)
  if (!used.has(dep)) faults.push(`${dep}: credited (${file}) but no longer a dependency of the build`);

for (const fault of faults) console.log(fault);
process.exit(faults.length ? 1 : 0);
