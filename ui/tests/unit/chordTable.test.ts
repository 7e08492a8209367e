// The page's copy of the chord table as generated from the core's voicings:
// its keys and slots, the chord names, the pad counts by range (with the
// range-0 keys and slots whose bass pad holds one note), and the melody rows.
// That the core decodes every chord named here with these counts is the
// core's own test over this same file.

import { describe, expect, it } from 'vitest';
import { UI_CHORD_TABLE } from '../../src/generated/chordTable';

const MAJOR = ['C', 'D♭', 'D', 'E♭', 'E', 'F', 'G♭', 'G', 'A♭', 'A', 'B♭', 'B'];
const MINOR = ['Cm', 'C♯m', 'Dm', 'E♭m', 'Em', 'Fm', 'F♯m', 'Gm', 'A♭m', 'Am', 'B♭m', 'Bm'];
const FORMS = ['triad', '7th', '7sus'] as const;

// Range 0 keys and slots with a single bass note ("slot:form" for one form only).
const SINGLE_BASS: Record<string, string[]> = {
  C: ['5'], 'D♭': ['5'], D: ['4'], 'E♭': ['3', '4'], E: ['3'], F: ['2'], 'G♭': ['2'], G: ['1'],
  'A♭': ['1', '7:triad', 's7'], A: ['7:triad', 's7'], 'B♭': ['6'], B: ['6'], Cm: ['5', '6', 's5'],
  'C♯m': ['5', 's5'], Dm: ['4'], 'E♭m': ['4'], Em: ['3'], Fm: ['3', 's2'], 'F♯m': ['2', 's2'],
  Gm: ['1', '2'], 'A♭m': ['1'], Am: ['7'], 'B♭m': ['7'], Bm: ['6'],
};

describe('the page chord table', () => {
  it('has every key with its slots, forms and four ranges', () => {
    expect(Object.keys(UI_CHORD_TABLE)).toEqual([...MAJOR, ...MINOR]);
    for (const key of MAJOR) expect(Object.keys(UI_CHORD_TABLE[key].chords)).toEqual(['1', '2', '3', '4', '5', '6', '7', 's7']);
    for (const key of MINOR) expect(Object.keys(UI_CHORD_TABLE[key].chords)).toEqual(['1', '2', '3', '4', '5', '6', '7', 's2', 's5']);
    for (const { chords } of Object.values(UI_CHORD_TABLE)) {
      for (const forms of Object.values(chords)) {
        expect(Object.keys(forms!)).toEqual([...FORMS]);
        for (const form of FORMS) {
          expect(forms![form]).toHaveLength(4);
          expect(new Set(forms![form].map((e) => e.name)).size).toBe(1);
        }
      }
    }
  });

  it('counts one note on the low, mid and high pads and the bass by range', () => {
    for (const [key, { chords }] of Object.entries(UI_CHORD_TABLE)) {
      for (const [slot, forms] of Object.entries(chords)) {
        for (const form of FORMS) {
          const entries = forms![form];
          for (const entry of entries) expect(entry.counts.slice(1)).toEqual([1, 1, 1]);
          const single = SINGLE_BASS[key].includes(slot) || SINGLE_BASS[key].includes(`${slot}:${form}`);
          expect(entries.map((e) => e.counts[0]), `${key} ${slot} ${form}`).toEqual([single ? 1 : 2, 1, 1, 2]);
        }
      }
    }
    expect(UI_CHORD_TABLE.C.chords['5']!.triad[0].counts).toEqual([1, 1, 1, 1]);
  });

  it.each([
    ['C', 's7', 'triad', 'Bdim'], ['C', '7', '7sus', 'G7sus4/C'], ['Am', 's5', 'triad', 'E'],
    ['E♭m', '2', 'triad', 'F♭'], ['E♭m', '2', '7th', 'E7'], ['A♭m', '2', 'triad', 'B𝄫'], ['B', 's7', '7th', 'A♯m7(♭5)'],
  ] as const)('names %s %s %s %s', (key, slot, form, name) => {
    expect(UI_CHORD_TABLE[key].chords[slot]![form][1].name).toBe(name);
  });

  it('lists the melody rows on the scale of the key', () => {
    expect(UI_CHORD_TABLE.C.rows.bass).toEqual([24, 26, 28, 29, 31, 33, 35, 36, 38, 40, 41]);
    expect(UI_CHORD_TABLE.C.rows.low).toEqual([48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67]);
    expect(UI_CHORD_TABLE.C.rows.high).toEqual(UI_CHORD_TABLE.C.rows.low.map((n) => n + 12));
    expect([UI_CHORD_TABLE.Am.rows.bass[0], UI_CHORD_TABLE.Am.rows.low[0], UI_CHORD_TABLE.Am.rows.high[0]]).toEqual([21, 45, 57]);
    expect(UI_CHORD_TABLE.Am.rows.low.slice(0, 8)).toEqual([45, 47, 48, 50, 52, 53, 55, 57]);
    for (const { rows } of Object.values(UI_CHORD_TABLE)) {
      expect(rows.bass[0]).toBeGreaterThanOrEqual(21);
      expect(rows.bass[0]).toBeLessThanOrEqual(32);
      expect(rows.low[0]).toBeGreaterThanOrEqual(42);
      expect(rows.low[0]).toBeLessThanOrEqual(53);
    }
  });
});
