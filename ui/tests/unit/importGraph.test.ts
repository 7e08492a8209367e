// The page's modules import one another one way only: a cycle makes the
// bundle's order of evaluation depend on which module is reached first, and a
// value read during that evaluation may not exist yet.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE = resolve(__dirname, '../../src');

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

/** The page's own modules a file imports or re-exports from, type-only ones included. */
function localImports(file: string, text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/^\s*(?:import|export)\s[^;]*?\sfrom\s+['"](\.[^'"]+)['"]/gm)) {
    const base = resolve(dirname(file), match[1]);
    const target = [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((candidate) => existsSync(candidate));
    if (target) found.push(target);
  }
  return found;
}

/** Every cycle met by a depth-first walk, each as its chain of files. */
function importCycles(edges: Map<string, string[]>): string[][] {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const cycles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    path.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === 'open') cycles.push(path.slice(path.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of edges.keys()) if (!state.has(file)) visit(file);
  return cycles;
}

describe('import graph', () => {
  it('finds a cycle through a type-only import', () => {
    const edges = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a']],
      ['d', ['a']],
    ]);
    expect(importCycles(edges)).toEqual([['a', 'b', 'c']]);
    const file = join(SOURCE, 'free/play/keyboard.ts');
    const text = "import type { X } from './presses';\nimport {\n  a,\n  b,\n} from '../chords/chordModel';\nexport { c } from './velocities';\n";
    expect(localImports(file, text).map((f) => relative(SOURCE, f))).toEqual([
      'free/play/presses.ts',
      'free/chords/chordModel.ts',
      'free/play/velocities.ts',
    ]);
  });

  it('the page has no import cycle', () => {
    const files = sourceFiles(SOURCE);
    const edges = new Map(files.map((file) => [file, localImports(file, readFileSync(file, 'utf8'))]));
    const cycles = importCycles(edges).map((cycle) => cycle.map((file) => relative(SOURCE, file)).join(' -> '));
    expect(cycles).toEqual([]);
  });
});
