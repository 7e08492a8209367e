#!/usr/bin/env node
// Checks that every include points to the same or a lower folder. The order of
// the folders is QUIRAVO_SUBDIRS in the top CMakeLists.txt, lowest first; it is
// also the order in which CMake adds them. Also checks that src/ holds only
// folders. Prints each offending line as "file:line: text" and exits 1.
//
// usage: node scripts/check_includes.mjs [ROOT]
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..'));

function folderOrder() {
  const text = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  const m = text.match(/set\(QUIRAVO_SUBDIRS\s+([^)]*)\)/);
  if (!m) throw new Error('CMakeLists.txt sets no QUIRAVO_SUBDIRS');
  return m[1].split(/\s+/).filter((w) => w && !w.startsWith('#'));
}

// The listed folder that holds a path (the longest listed prefix), or null.
function folderOf(rel, folders) {
  let best = null;
  for (const f of folders) if ((rel === f || rel.startsWith(f + '/')) && (!best || f.length > best.length)) best = f;
  return best;
}

function* sourceFiles(dir) {
  if (!fs.existsSync(dir)) return;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* sourceFiles(p);
    else if (/\.(h|hpp|cpp|cc|in)$/.test(e.name)) yield p;
  }
}

// Where an include names a file of the tree: beside the includer, under src/,
// or under the root (quiravo-fx/src/..., platform/...). Generated and system
// headers resolve to nothing and are not checked.
function resolveInclude(includer, name) {
  for (const base of [path.dirname(includer), path.join(root, 'src'), root]) {
    const p = path.join(base, name);
    if (fs.existsSync(p) && fs.statSync(p).isFile()) return path.relative(root, p);
  }
  return null;
}

const folders = folderOrder();
const rank = new Map(folders.map((f, i) => [f, i]));
const problems = [];

for (const e of fs.readdirSync(path.join(root, 'src'), { withFileTypes: true })) {
  if (!e.isDirectory()) problems.push(`src/${e.name}: src/ holds only folders`);
}
for (const f of folders) {
  for (const file of sourceFiles(path.join(root, f))) {
    const rel = path.relative(root, file);
    const own = folderOf(rel, folders);
    if (own !== f) continue;  // a nested listed folder checks its own files
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      const m = line.match(/^\s*#\s*include\s+"([^"]+)"/);
      if (!m) return;
      const target = resolveInclude(file, m[1]);
      if (!target) return;
      const to = folderOf(target, folders);
      if (to === null) {
        problems.push(`${rel}:${i + 1}: ${line.trim()}  (includes ${target}, outside every listed folder)`);
      } else if (rank.get(to) > rank.get(own)) {
        problems.push(`${rel}:${i + 1}: ${line.trim()}  (${own} may not include the higher folder ${to})`);
      }
    });
  }
}

if (problems.length) {
  console.log(problems.join('\n'));
  console.log(`${problems.length} include(s) against the folder order`);
  process.exit(1);
}
console.log(`includes point downward across ${folders.length} listed folders`);
