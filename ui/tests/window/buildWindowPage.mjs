// Builds a window test's page: the built page folder DIST copied to OUT, its
// document loading ENTRY (a test page of this folder, which imports the page
// program itself) in place of the page program.
//   node tests/window/buildWindowPage.mjs DIST OUT ENTRY

import { cpSync, rmSync } from 'node:fs';
import { basename, resolve } from 'node:path';
import { addEntryPage } from '../browser/entryPage.mjs';

const [dist, out, entry] = process.argv.slice(2);
if (!dist || !out || !entry) throw new Error('usage: buildWindowPage.mjs DIST OUT ENTRY');
rmSync(resolve(out), { recursive: true, force: true });
cpSync(resolve(dist), resolve(out), { recursive: true });
await addEntryPage({ root: resolve(dist), copy: resolve(out), entry, name: basename(entry).replace(/\.ts$/, ''), html: 'index.html' });
