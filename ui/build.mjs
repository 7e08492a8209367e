// Builds the page into one folder that the application embeds:
//   index.html (with the splash script and styles inline, so the splash needs
//   nothing but the document, the display font and the logo), assets/ (the page
//   program, its style sheet and the fonts, each named with a content hash) and
//   gfx/ (our own pictures).
//
// usage: node build.mjs [--outdir DIR] [--support-email ADDRESS]
//   (default: dist beside this file; the address from QUIRAVO_SUPPORT_EMAIL, else none)

import { build } from 'esbuild';
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function outdirFromArgs(argv) {
  const i = argv.indexOf('--outdir');
  if (i >= 0 && argv[i + 1]) return resolve(argv[i + 1]);
  return join(here, 'dist');
}

const outdir = outdirFromArgs(process.argv.slice(2));

// A setting of the build (CMake's QUIRAVO_SUPPORT_EMAIL), not of the page's source.
function supportEmailFromArgs(argv) {
  const i = argv.indexOf('--support-email');
  return i >= 0 && argv[i + 1] !== undefined ? argv[i + 1] : (process.env.QUIRAVO_SUPPORT_EMAIL ?? '');
}

const common = {
  absWorkingDir: here,
  bundle: true,
  minify: true,
  outdir,
  entryNames: 'assets/[name]-[hash]',
  assetNames: 'assets/[name]-[hash]',
  publicPath: '/',
  loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.md': 'text' },
  target: ['es2020', 'chrome100', 'safari15'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'eof',
  metafile: true,
  logLevel: 'warning',
  define: { __QUIRAVO_SUPPORT_EMAIL__: JSON.stringify(supportEmailFromArgs(process.argv.slice(2))) },
};

/** The output file (site path) that an entry point became, of the given extension. */
function outputOf(metafile, entryPoint, ext) {
  for (const [file, info] of Object.entries(metafile.outputs)) {
    if (info.entryPoint === entryPoint && file.endsWith(ext)) return file;
    if (ext === '.css' && info.entryPoint === entryPoint && info.cssBundle) return info.cssBundle;
  }
  throw new Error(`build: no ${ext} output for ${entryPoint}`);
}

function sitePath(file) {
  return '/' + relative(outdir, resolve(here, file)).split('\\').join('/');
}

rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });

const page = await build({
  ...common,
  entryPoints: { 'index-free': 'src/main.tsx' },
  format: 'esm',
});

const splash = await build({
  ...common,
  entryPoints: { splash: 'src/splash/splash.ts', 'splash-style': 'src/splash/splash.css' },
  format: 'iife',
});

/** Takes a built file out of the folder, answering its text for inlining. */
function takeInline(file, closingTag) {
  const full = resolve(here, file);
  const text = readFileSync(full, 'utf8').trim();
  if (text.toLowerCase().includes(closingTag)) throw new Error(`build: ${file} cannot be inlined`);
  rmSync(full);
  return text;
}

// The splash's display font, fetched from the start of the document rather than
// once the splash script has run (which waits for the page's style sheet).
const splashFont = Object.keys(splash.metafile.outputs).find((f) => /adlam-display[^/]*\.woff2$/i.test(f));
if (!splashFont) throw new Error('build: the splash has no display font');

const replacements = {
  '%SPLASH_FONT%': encodeURI(sitePath(splashFont)),
  '%MAIN_JS%': encodeURI(sitePath(outputOf(page.metafile, 'src/main.tsx', '.js'))),
  '%MAIN_CSS%': encodeURI(sitePath(outputOf(page.metafile, 'src/main.tsx', '.css'))),
  '%SPLASH_JS%': takeInline(outputOf(splash.metafile, 'src/splash/splash.ts', '.js'), '</script'),
  '%SPLASH_CSS%': takeInline(outputOf(splash.metafile, 'src/splash/splash.css', '.css'), '</style'),
};

let html = readFileSync(join(here, 'index.html'), 'utf8');
for (const [placeholder, value] of Object.entries(replacements)) {
  if (!html.includes(placeholder)) throw new Error(`build: index.html lacks ${placeholder}`);
  html = html.split(placeholder).join(value);
}
writeFileSync(join(outdir, 'index.html'), html);

cpSync(join(here, 'public'), outdir, { recursive: true });

console.log(`page built into ${outdir}`);
