// The page's chord model over the generated table: key names and their order,
// the look-ups behind every pad (entries, counts, tokens), the melody rows and
// their continuation, transposing and the error texts.

import { describe, expect, it } from 'vitest';
import {
  canonicalKey,
  chordEntry,
  chordToken,
  FORMS,
  KEY_PICKER_ORDER,
  keyName,
  MAJOR_KEYS,
  MINOR_KEYS,
  noteCount,
  parseKey,
  rowNote,
  scaleRow,
  shiftedSlotKey,
  transposedKey,
} from '../../src/free/chords/chordModel';

// The bass pad holds one note in range 0 for these keys and slots ("slot:form"
// when only that form); two everywhere else in range 0.
const SINGLE_BASS_RANGE0: Record<string, string[]> = {
  C: ['5'], 'D♭': ['5'], D: ['4'], 'E♭': ['3', '4'], E: ['3'], F: ['2'], 'G♭': ['2'], G: ['1'],
  'A♭': ['1', '7:triad', 's7'], A: ['7:triad', 's7'], 'B♭': ['6'], B: ['6'], Cm: ['5', '6', 's5'],
  'C♯m': ['5', 's5'], Dm: ['4'], 'E♭m': ['4'], Em: ['3'], Fm: ['3', 's2'], 'F♯m': ['2', 's2'],
  Gm: ['1', '2'], 'A♭m': ['1'], Am: ['7'], 'B♭m': ['7'], Bm: ['6'],
};

function expectedCounts(key: string, slotKey: string, form: string, range: number): number[] {
  const single = SINGLE_BASS_RANGE0[key].includes(slotKey) || SINGLE_BASS_RANGE0[key].includes(`${slotKey}:${form}`);
  const bass = range === 3 ? 2 : range === 0 ? (single ? 1 : 2) : 1;
  return [bass, 1, 1, 1];
}

const ALL_KEYS = [...MAJOR_KEYS, ...MINOR_KEYS];

describe('keys', () => {
  it('names 24 keys with the flat and sharp signs and lists them in picker order', () => {
    expect(MAJOR_KEYS.join(' ')).toBe('C D\u266D D E\u266D E F G\u266D G A\u266D A B\u266D B');
    expect(MINOR_KEYS.join(' ')).toBe('Cm C\u266Fm Dm E\u266Dm Em Fm F\u266Fm Gm A\u266Dm Am B\u266Dm Bm');
    expect([...KEY_PICKER_ORDER].sort()).toEqual([...ALL_KEYS].sort());
    expect(KEY_PICKER_ORDER.slice(0, 4)).toEqual(['A♭', 'A♭m', 'A', 'Am']);
  });

  it.each([
    ['B', 1, 'C'], ['Cm', -1, 'Bm'], ['C', 1, 'D♭'], ['Cm', 1, 'C♯m'], ['G', 13, 'A♭'], ['Am', -22, 'Bm'], ['E♭m', 0, 'E♭m'],
  ])('transposes %s by %i to %s', (from, by, to) => {
    expect(transposedKey(from, by)).toBe(to);
  });

  it('converts names to pitch classes and back, modulo 12', () => {
    for (const [i, name] of MAJOR_KEYS.entries()) expect(parseKey(name)).toEqual({ pitchClass: i, minor: false });
    for (const [i, name] of MINOR_KEYS.entries()) expect(parseKey(name)).toEqual({ pitchClass: i, minor: true });
    expect([keyName(-1, false), keyName(13, true), keyName(-13, true), keyName(6, false)]).toEqual(['B', 'C♯m', 'Bm', 'G♭']);
  });

  it('accepts only the 24 names and the one alias', () => {
    expect(canonicalKey('G♯m')).toBe('A♭m');
    expect(canonicalKey('G#m')).toBe('A♭m');
    expect(parseKey('G#m')).toEqual({ pitchClass: 8, minor: true });
    for (const bad of ['Hm', 'C#', 'D♭m', 'c', '', 'G♯']) expect(() => canonicalKey(bad)).toThrow(`not a FREE key: ${bad}`);
  });
});

describe('chord entries and tokens', () => {
  it('gives every key, slot, form and range the counts of the bass rule', () => {
    for (const key of ALL_KEYS) {
      const minor = key.endsWith('m');
      const slots: Array<[number, boolean]> = [1, 2, 3, 4, 5, 6, 7].map((s) => [s, false]);
      slots.push(...(minor ? ([[2, true], [5, true]] as Array<[number, boolean]>) : ([[7, true]] as Array<[number, boolean]>)));
      for (const [slot, shift] of slots) {
        const slotKey = shiftedSlotKey(key, slot, shift);
        for (const form of FORMS) {
          for (let range = 0; range < 4; range += 1) {
            const entry = chordEntry(key, slot, shift, form, range);
            expect(entry.counts, `${key} ${slotKey} ${form} r${range}`).toEqual(expectedCounts(key, slotKey, form, range));
            expect(noteCount(entry)).toBe(range === 3 ? 5 : range === 0 ? 3 + entry.counts[0] : 4);
          }
        }
      }
    }
    expect(noteCount(chordEntry('C', 5, false, 'triad', 0))).toBe(4);
  });

  it.each([
    // key, slot, shift, form, names
    ['C', 1, false, ['C', 'Cmaj7', 'Cmaj7sus2']],
    ['C', 7, false, ['G/B', 'G7/B', 'G7sus4/C']],
    ['C', 7, true, ['Bdim', 'Bm7(♭5)', 'B7sus4']],
    ['G♭', 4, false, ['C♭', 'C♭maj7', 'C♭maj7sus2']],
    ['B', 7, false, ['F♯/A♯', 'F♯7/A♯', 'F♯7sus4/B']],
    ['E♭m', 2, false, ['F♭', 'E7', 'E7sus2']],
    ['A♭m', 2, false, ['B𝄫', 'A7', 'A7sus2']],
    ['B♭m', 2, false, ['C♭', 'B7', 'B7sus2']],
    ['A♭m', 6, false, ['F♭', 'F♭maj7', 'F♭maj7sus2']],
    ['Cm', 2, true, ['Ddim', 'Dm7(♭5)', 'D7sus4']],
    ['F♯m', 5, true, ['C♯', 'C♯7', 'C♯7sus4']],
  ] as const)('names %s slot %i (shift %s) in every range', (key, slot, shift, names) => {
    for (const [i, form] of FORMS.entries()) {
      for (let range = 0; range < 4; range += 1) expect(chordEntry(key, slot, shift, form, range).name).toBe(names[i]);
    }
  });

  it.each([
    // key, slot, shift, form, range, name, token
    ['C', 3, true, 'triad', 1, 'Em', { key: 0, chord: 2, form: 0, range: 1 }],
    ['C', 7, true, 'triad', 1, 'Bdim', { key: 0, chord: 9, form: 0, range: 1 }],
    ['Am', 5, true, 'triad', 1, 'E', { key: 21, chord: 8, form: 0, range: 1 }],
    ['Am', 7, true, 'triad', 1, 'G', { key: 21, chord: 6, form: 0, range: 1 }],
    ['Am', 2, true, '7sus', 0, 'B7sus4', { key: 21, chord: 7, form: 2, range: 0 }],
    ['C', 2, false, '7th', 1, 'Dm7', { key: 0, chord: 1, form: 1, range: 1 }],
    ['F♯m', 1, false, 'triad', 3, 'F♯m', { key: 18, chord: 0, form: 0, range: 3 }],
  ] as const)('%s slot %i shift %s %s r%i is %s', (key, slot, shift, form, range, name, token) => {
    expect(chordEntry(key, slot, shift, form, range).name).toBe(name);
    const made = chordToken(key, slot, shift, form, range);
    expect(made).toEqual(token);
    expect(Object.keys(made)).toEqual(['key', 'chord', 'form', 'range']);
  });

  it('reports a missing entry with its key, slot key, form and range', () => {
    expect(() => chordEntry('C', 8, false, 'triad', 1)).toThrow('chord table: no entry for C 8 triad r1');
    expect(() => chordEntry('C', 1, false, 'triad', 4)).toThrow('chord table: no entry for C 1 triad r4');
    expect(() => chordEntry('H', 1, false, 'triad', 1)).toThrow('chord table: no entry for H 1 triad r1');
  });
});

describe('melody rows', () => {
  it('lists the scale of C and Am and continues it by octaves', () => {
    const bass = scaleRow('C', 'bass');
    expect(bass).toEqual([24, 26, 28, 29, 31, 33, 35, 36, 38, 40, 41]);
    expect(scaleRow('C', 'low')).toEqual([48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67]);
    expect(scaleRow('C', 'high')).toEqual([60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79]);
    expect(scaleRow('Am', 'bass')).toEqual([21, 23, 24, 26, 28, 29, 31, 33, 35, 36, 38]);
    expect(scaleRow('Am', 'low')[0]).toBe(45);
    expect(scaleRow('Am', 'high')[0]).toBe(57);
    expect([rowNote(bass, 0), rowNote(bass, 10), rowNote(bass, 11), rowNote(bass, 18), rowNote(bass, -1)]).toEqual([24, 41, 43, 55, null]);
  });

  it('starts every row where the rule puts it', () => {
    for (const key of ALL_KEYS) {
      const { pitchClass, minor } = parseKey(key);
      const steps = minor ? [0, 2, 3, 5, 7, 8, 10] : [0, 2, 4, 5, 7, 9, 11];
      const scale = (start: number, n: number) => Array.from({ length: n }, (_, i) => start + steps[i % 7] + 12 * Math.floor(i / 7));
      const bassStart = (pitchClass <= 8 ? 24 : 12) + pitchClass;
      const lowStart = (pitchClass <= 5 ? 48 : 36) + pitchClass;
      expect(scaleRow(key, 'bass'), key).toEqual(scale(bassStart, 11));
      expect(scaleRow(key, 'low'), key).toEqual(scale(lowStart, 12));
      expect(scaleRow(key, 'high'), key).toEqual(scale(lowStart + 12, 12));
    }
  });

  it('reports a missing row', () => {
    expect(() => scaleRow('Hm', 'low')).toThrow('chord table: no low row for Hm');
  });
});
