// The credits check itself, over a copy of the tree's build files, page package
// list, licence texts and catalogue: the copy passes; a new library without a
// credit, a missing licence text and a credited package the page dropped are
// each named.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [checker, source] = process.argv.slice(2);
const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'credits-check-'));
const run = () => spawnSync('node', [checker, tree], { encoding: 'utf8' });

function copyBuildFiles(rel) {
  const from = path.join(source, rel);
  if (!fs.existsSync(from)) return;
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    const child = path.join(rel, e.name);
    if (e.isDirectory()) copyBuildFiles(child);
    else if (e.name === 'CMakeLists.txt' || e.name.endsWith('.cmake')) copy(child);
  }
}
function copy(rel) {
  fs.mkdirSync(path.dirname(path.join(tree, rel)), { recursive: true });
  fs.cpSync(path.join(source, rel), path.join(tree, rel), { recursive: true });
}

try {
  copy('CMakeLists.txt');
  for (const dir of ['src', 'platform', 'quiravo-fx', 'trackpad_viz']) copyBuildFiles(dir);
  copy('ui/package.json');
  copy('public/licenses');
  copy('src/library_content/credits_catalog.cpp');
  let r = run();
  assert.equal(r.status, 0, r.stdout + r.stderr);

  fs.appendFileSync(path.join(tree, 'src/common/CMakeLists.txt'), '\npkg_check_modules(NEW REQUIRED IMPORTED_TARGET newlib)\n');
  fs.rmSync(path.join(tree, 'public/licenses/fftw.txt'));
  const page = JSON.parse(fs.readFileSync(path.join(tree, 'ui/package.json'), 'utf8'));
  delete page.dependencies.preact;
  fs.writeFileSync(path.join(tree, 'ui/package.json'), JSON.stringify(page));
  r = run();
  assert.equal(r.status, 1);
  assert.match(r.stdout, /^newlib: no credit/m);
  assert.match(r.stdout, /^fftw3f: public\/licenses\/fftw\.txt is missing$/m);
  assert.match(r.stdout, /^preact: credited \(preact\.txt\) but no longer a dependency/m);
  console.log('credits check: passes the tree, names an uncredited library, a missing text and a dropped package');
} finally {
  fs.rmSync(tree, { recursive: true, force: true });
}
