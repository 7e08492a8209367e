// The chord table of free play from its one source, voicings.txt:
//   node generate_chord_table.mjs VOICINGS OUTDIR           the core's scrambled
//        index and record areas (chord_table_data.h/.cpp) for the build
//   node generate_chord_table.mjs --write-page VOICINGS DIR  the page's copy
//        (chord_table.json with names, pad counts and melody rows, and its typings)
//   node generate_chord_table.mjs --check VOICINGS DIR      fail when DIR's copy is stale
// Every line is checked first: known key, slot, form and range, each token once,
// one to three notes a pad (the bass pad may hold two), no note above 108, and
// every accidental within a double flat or sharp.
import fs from 'node:fs';
import path from 'node:path';

const MAJOR_KEYS = ['C', 'D♭', 'D', 'E♭', 'E', 'F', 'G♭', 'G', 'A♭', 'A', 'B♭', 'B'];
const MINOR_KEYS = ['Cm', 'C♯m', 'Dm', 'E♭m', 'Em', 'Fm', 'F♯m', 'Gm', 'A♭m', 'Am', 'B♭m', 'Bm'];
const KEYS = [...MAJOR_KEYS, ...MINOR_KEYS];
const MAJOR_SLOTS = ['1', '2', '3', '4', '5', '6', '7', 's7'];
const MINOR_SLOTS = ['1', '2', '3', '4', '5', '6', '7', 's2', 's5'];
const SLOT_TO_CHORD = { 1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 6: 5, 7: 6, s2: 7, s5: 8, s7: 9 };
const FORMS = ['triad', '7th', '7sus'];
const PADS = ['bass', 'low', 'mid', 'high'];
const LETTERS = 'CDEFGAB';
const NATURAL = [0, 2, 4, 5, 7, 9, 11];
const ACCIDENTALS = ['bb', 'b', '', '#', '##'];
const HIGHEST_NOTE = 108;

// Scrambling constants of this program (SplitMix64 seeds; the multiplier is odd).
const TABLE_KEY = 0x275e7962751d14a6n;
const INDEX_DOMAIN = 0x9446db05c10003aen;
const RECORD_DOMAIN = 0x02b420179b01744bn;
const INDEX_MULTIPLIER = 0xe05f4a7e56cecd17n;
const MASK = (1n << 64n) - 1n;
const RECORD_COUNT = 24 * 10 * 3 * 4;

function fail(message) {
  console.error(`generate_chord_table: ${message}`);
  process.exit(1);
}

// "C#4" -> { midi, code }: the spelling code is letter * 5 + accidental index.
function parseNote(text, where) {
  const m = /^([A-G])(bb|b|##|#|)(-?\d+)$/.exec(text);
  if (!m) fail(`${where}: not a note: ${text}`);
  const letter = LETTERS.indexOf(m[1]);
  const accidental = ACCIDENTALS.indexOf(m[2]);
  const midi = (Number(m[3]) + 1) * 12 + NATURAL[letter] + accidental - 2;
  if (midi < 0 || midi > HIGHEST_NOTE) fail(`${where}: note ${text} outside 0..${HIGHEST_NOTE}`);
  return { midi, code: letter * 5 + accidental };
}

function keyIndex(name) {
  return KEYS.indexOf(name);
}

function parseVoicings(text) {
  const records = new Map();  // record index -> { key, slot, form, range, name, pads }
  text.split('\n').forEach((line, i) => {
    const where = `line ${i + 1}`;
    if (line.trim() === '' || line.startsWith('#')) return;
    const fields = line.split('|').map((f) => f.trim());
    if (fields.length !== 6) fail(`${where}: expected six fields`);
    const [key, slot, form, rangeText] = fields[0].split(/\s+/);
    const k = keyIndex(key);
    if (k < 0) fail(`${where}: unknown key ${key}`);
    const slots = k < 12 ? MAJOR_SLOTS : MINOR_SLOTS;
    if (!slots.includes(slot)) fail(`${where}: key ${key} has no slot ${slot}`);
    const f = FORMS.indexOf(form);
    if (f < 0) fail(`${where}: unknown form ${form}`);
    const range = Number(rangeText);
    if (!(range >= 0 && range <= 3)) fail(`${where}: unknown range ${rangeText}`);
    const pads = fields.slice(2).map((pad) => (pad === '' ? [] : pad.split(/\s+/).map((n) => parseNote(n, where))));
    pads.forEach((notes, p) => {
      if (notes.length > 3) fail(`${where}: the ${PADS[p]} pad holds more than three notes`);
    });
    if (pads.every((notes) => notes.length === 0)) fail(`${where}: no notes`);
    const index = ((k * 10 + SLOT_TO_CHORD[slot]) * 3 + f) * 4 + range;
    if (records.has(index)) fail(`${where}: ${fields[0]} given twice`);
    records.set(index, { key, slot, form, range, name: fields[1], pads });
  });
  for (const [k, key] of KEYS.entries()) {
    for (const slot of k < 12 ? MAJOR_SLOTS : MINOR_SLOTS) {
      for (const [f, form] of FORMS.entries()) {
        const names = new Set();
        for (let range = 0; range < 4; ++range) {
          const r = records.get(((k * 10 + SLOT_TO_CHORD[slot]) * 3 + f) * 4 + range);
          if (!r) fail(`missing ${key} ${slot} ${form} ${range}`);
          names.add(r.name);
        }
        if (names.size !== 1) fail(`${key} ${slot} ${form}: one name for all four ranges`);
      }
    }
  }
  return records;
}

// ---- The core's areas

function* splitmix64(seed) {
  let state = seed & MASK;
  for (;;) {
    state = (state + 0x9e3779b97f4a7c15n) & MASK;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK;
    yield z ^ (z >> 31n);
  }
}

function scramble(bytes, domain, index) {
  const seed = domain ^ TABLE_KEY ^ ((BigInt(index) * INDEX_MULTIPLIER) & MASK);
  const stream = splitmix64(seed);
  let word = 0n;
  return bytes.map((b, i) => {
    if (i % 8 === 0) word = stream.next().value;
    return b ^ Number((word >> BigInt(8 * (i % 8))) & 0xffn);
  });
}

function recordBytes(r) {
  const header = r.pads.reduce((h, notes, p) => h | (notes.length << (2 * p)), 0);
  const notes = r.pads.flat();
  return [header, ...notes.map((n) => n.midi), ...notes.map((n) => n.code)];
}

function buildAreas(records) {
  const index = [];
  const area = [];
  for (let i = 0; i < RECORD_COUNT; ++i) {
    const r = records.get(i);
    const bytes = r ? recordBytes(r) : [];
    const entry = [area.length & 0xff, area.length >> 8, bytes.length, 0];
    if (area.length > 0xffff) fail('the record area outgrew 16-bit offsets');
    index.push(...scramble(entry, INDEX_DOMAIN, i));
    area.push(...scramble(bytes, RECORD_DOMAIN, i));
  }
  return { index, area };
}

function cArray(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 20) lines.push('    ' + bytes.slice(i, i + 20).join(', ') + ',');
  return lines.join('\n');
}

function writeCore(records, outDir) {
  const { index, area } = buildAreas(records);
  const hex = (v) => `0x${v.toString(16).padStart(16, '0')}ULL`;
  const header = `// Generated by src/free_chords/generate_chord_table.mjs from voicings.txt; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quiravo::free_chords::chord_data {

inline constexpr std::uint64_t kTableKey = ${hex(TABLE_KEY)};
inline constexpr std::uint64_t kIndexDomain = ${hex(INDEX_DOMAIN)};
inline constexpr std::uint64_t kRecordDomain = ${hex(RECORD_DOMAIN)};
inline constexpr std::uint64_t kIndexMultiplier = ${hex(INDEX_MULTIPLIER)};
inline constexpr std::size_t kRecordCount = ${RECORD_COUNT};
inline constexpr std::size_t kRecordAreaSize = ${area.length};

extern const std::uint8_t kIndexArea[kRecordCount * 4];
extern const std::uint8_t kRecordArea[kRecordAreaSize];

}  // namespace quiravo::free_chords::chord_data
`;
  const source = `// Generated by src/free_chords/generate_chord_table.mjs from voicings.txt; do not edit.
#include "chord_table_data.h"

namespace quiravo::free_chords::chord_data {

const std::uint8_t kIndexArea[kRecordCount * 4] = {
${cArray(index)}
};

const std::uint8_t kRecordArea[kRecordAreaSize] = {
${cArray(area)}
};

}  // namespace quiravo::free_chords::chord_data
`;
  fs.mkdirSync(outDir, { recursive: true });
  writeIfChanged(path.join(outDir, 'chord_table_data.h'), header);
  writeIfChanged(path.join(outDir, 'chord_table_data.cpp'), source);
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

// ---- The page's copy

// Scale notes upward from the tonic, continued into the next octaves.
function scaleRow(first, minor, length) {
  const steps = minor ? [0, 2, 3, 5, 7, 8, 10] : [0, 2, 4, 5, 7, 9, 11];
  return Array.from({ length }, (_, i) => first + 12 * Math.floor(i / 7) + steps[i % 7]);
}

function pageTable(records) {
  const table = {};
  for (const [k, key] of KEYS.entries()) {
    const pc = k % 12;
    const minor = k >= 12;
    const chords = {};
    for (const slot of minor ? MINOR_SLOTS : MAJOR_SLOTS) {
      chords[slot] = {};
      for (const [f, form] of FORMS.entries()) {
        chords[slot][form] = [0, 1, 2, 3].map((range) => {
          const r = records.get(((k * 10 + SLOT_TO_CHORD[slot]) * 3 + f) * 4 + range);
          return { name: r.name, counts: r.pads.map((notes) => notes.length) };
        });
      }
    }
    const low = scaleRow((pc <= 5 ? 48 : 36) + pc, minor, 12);
    table[key] = {
      chords,
      rows: {
        bass: scaleRow((pc <= 8 ? 24 : 12) + pc, minor, 11),
        low,
        high: low.map((n) => n + 12),
      },
    };
  }
  return table;
}

const PAGE_TYPINGS = `// Generated by src/free_chords/generate_chord_table.mjs from voicings.txt; do not edit.
// The page's copy of the chord table: per key, every chord slot's name and
// pad note counts in each form and range, and the three melody rows. The
// notes of a chord come only from the core.
import table from './chord_table.json';

export type ChordForm = 'triad' | '7th' | '7sus';
export type SlotKey = '1' | '2' | '3' | '4' | '5' | '6' | '7' | 's2' | 's5' | 's7';

export interface ChordEntry {
  name: string;
  // Notes of the bass, low, mid and high pads.
  counts: [number, number, number, number];
}

export interface KeyChords {
  chords: Partial<Record<SlotKey, Record<ChordForm, ChordEntry[]>>>;
  rows: { bass: number[]; low: number[]; high: number[] };
}

export type UiChordTable = Record<string, KeyChords>;

export const UI_CHORD_TABLE = table as unknown as UiChordTable;
`;

// One chord entry or row a line.
function compactJson(value) {
  return JSON.stringify(value, null, 1)
    .replace(/\[\s+([\d,\s]+?)\s+\]/g, (_, list) => `[${list.split(/,\s*/).join(', ')}]`)
    .replace(/\{\s+("name": "[^"]*"),\s+("counts": \[[^\]]*\])\s+\}/g, '{$1, $2}');
}

function pageFiles(records) {
  return {
    'chord_table.json': compactJson(pageTable(records)) + '\n',
    'chordTable.ts': PAGE_TYPINGS,
  };
}

function main() {
  const args = process.argv.slice(2);
  const mode = args[0].startsWith('--') ? args.shift() : 'core';
  const [voicingsPath, outDir] = args;
  if (!voicingsPath || !outDir) fail('usage: generate_chord_table.mjs [--write-page|--check] VOICINGS DIR');
  const records = parseVoicings(fs.readFileSync(voicingsPath, 'utf8'));
  if (mode === 'core') return writeCore(records, outDir);
  const files = pageFiles(records);
  if (mode === '--write-page') {
    for (const [name, text] of Object.entries(files)) writeIfChanged(path.join(outDir, name), text);
    return;
  }
  if (mode === '--check') {
    for (const [name, text] of Object.entries(files)) {
      const file = path.join(outDir, name);
      if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text) {
        fail(`${file} is stale: refresh it with the update_page_chord_table target`);
      }
    }
    return;
  }
  fail(`unknown mode ${mode}`);
}

main();
