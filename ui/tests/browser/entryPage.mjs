// The built page with another entry script in place of the page program: the
// same document, splash and assets, loading `entry` (which imports the page
// program itself and adds what a test needs). Written into `copy` as `html`.

import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export async function addEntryPage({ root, copy, entry, name, html }) {
  await build({
    absWorkingDir: uiRoot,
    entryPoints: { [name]: entry },
    bundle: true,
    format: 'esm',
    outdir: join(copy, name),
    publicPath: `/${name}/`,
    loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.md': 'text' },
    jsx: 'automatic',
    jsxImportSource: 'preact',
    logLevel: 'warning',
  });
  const text = readFileSync(join(root, 'index.html'), 'utf8')
    .replace(/content="\/assets\/index-free-[^"]+\.js"/, `content="/${name}/${name}.js"`)
    .replace(/href="\/assets\/index-free-[^"]+\.css"/, `href="/${name}/${name}.css"`);
  if (!text.includes(`/${name}/${name}.js`) || !readdirSync(join(copy, name)).includes(`${name}.css`)) throw new Error(`the ${name} page was not built`);
  writeFileSync(join(copy, html), text);
}
