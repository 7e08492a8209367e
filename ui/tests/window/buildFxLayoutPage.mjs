// Builds the window test's page: the built page folder DIST copied to OUT,
// its document loading the FX layout reporter in place of the page program.
//   node tests/window/buildFxLayoutPage.mjs DIST OUT

import { cpSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { addEntryPage } from '../browser/entryPage.mjs';

const [dist, out] = process.argv.slice(2).map((p) => resolve(p));
if (!dist || !out) throw new Error('usage: buildFxLayoutPage.mjs DIST OUT');
rmSync(out, { recursive: true, force: true });
cpSync(dist, out, { recursive: true });
await addEntryPage({ root: dist, copy: out, entry: 'tests/window/fxLayoutPage.ts', name: 'fx-layout', html: 'index.html' });
