// The include check itself: a small tree with a downward include passes; the
// same tree with a planted upward include, or a loose file in src/, fails and
// names the offending line.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const checker = process.argv[2];
const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'layout-check-'));
const write = (rel, text) => {
  fs.mkdirSync(path.dirname(path.join(tree, rel)), { recursive: true });
  fs.writeFileSync(path.join(tree, rel), text);
};
const run = () => spawnSync('node', [checker, tree], { encoding: 'utf8' });

try {
  write('CMakeLists.txt', 'set(QUIRAVO_SUBDIRS\n  src/common\n  src/low\n  src/high\n)\n');
  write('src/common/result.h', '#pragma once\n');
  write('src/low/low.h', '#pragma once\n#include "common/result.h"\n#include <vector>\n');
  write('src/high/high.cpp', '#include "low/low.h"\n#include "high.h"\n#include "generated_table.h"\n');
  write('src/high/high.h', '#pragma once\n');

  let r = run();
  assert.equal(r.status, 0, r.stdout + r.stderr);

  write('src/low/low.cpp', '#include "low.h"\n\n#include "high/high.h"\n');
  r = run();
  assert.equal(r.status, 1);
  assert.match(r.stdout, /src\/low\/low\.cpp:3: #include "high\/high\.h"\s+\(src\/low may not include the higher folder src\/high\)/);

  fs.rmSync(path.join(tree, 'src/low/low.cpp'));
  write('src/loose.cpp', '');
  r = run();
  assert.equal(r.status, 1);
  assert.match(r.stdout, /src\/loose\.cpp: src\/ holds only folders/);
  console.log('include check: passes a downward tree, names upward includes and loose files');
} finally {
  fs.rmSync(tree, { recursive: true, force: true });
}
