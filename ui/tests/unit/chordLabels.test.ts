// Pad labels from chord names: splitting names, the letters and numerals views
// with their sizes, offsets and signs, the shared line minimum, the chord
// display and key labels, pad colours, riff-pad note names, and the chord-view
// requests behind them (identity, late answers, failures).

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChordForm } from '../../src/free/chords/chordModel';
import {
  chordDisplayLabel,
  chordLabelLines,
  chordLetterLabel,
  chordNumeralLabel,
  chordPadFaces,
  keyLabel,
  keyListLabel,
  numeralLabelLines,
  PAD_PALETTE,
  padColour,
  riffPadLabel,
  splitChordName,
  type PadLabel,
  type TextRun,
} from '../../src/free/labels/chordLabels';
import { ChordViewState } from '../../src/free/labels/chordView';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';
import { highRegisterList } from '../support/playHarness';

const text = (runs: readonly TextRun[]) => runs.map((r) => r.text).join('');
/** A label as text: first line, then each line below. */
const lines = (label: PadLabel) => [text(label.first), ...label.lines.map(text)];

describe('chord names', () => {
  it.each([
    ['Bm7(♭5)', { root: 'B', quality: 'm7', extension: '(♭5)', bass: '' }],
    ['G7sus4/C', { root: 'G', quality: '7', extension: 'sus4', bass: '/C' }],
    ['Cmaj7sus2', { root: 'C', quality: 'maj7', extension: 'sus2', bass: '' }],
    ['F♯/A♯', { root: 'F♯', quality: '', extension: '', bass: '/A♯' }],
    ['B𝄫', { root: 'B𝄫', quality: '', extension: '', bass: '' }],
    ['E♭m7', { root: 'E♭', quality: 'm7', extension: '', bass: '' }],
  ])('splits %s', (name, parts) => {
    expect(splitChordName(name)).toEqual(parts);
  });
});

describe('letters view', () => {
  it('draws A♭maj7 as the root with a flat sign, a separator and "△7" at half size', () => {
    const label = chordLetterLabel('A♭maj7');
    expect(label.first.map((r) => [r.text, r.sign, r.size])).toEqual([['A', false, 1], ['♭', true, 1]]);
    expect(label.separator).toMatchObject({ text: '─', size: 0.5 });
    expect(label.lines.map((l) => l.map((r) => [r.text, r.size]))).toEqual([[['△7', 0.5]]]);
    expect(label.lineHeight).toBe(1.1);
  });

  it.each([
    ['Dm', ['Dm'], 0],
    ['Bdim', ['B°'], 0],
    ['Cmaj7', ['C', '△7'], 1],
    ['G7sus4/C', ['G', '7', 'sus4', '/C'], 3],
    ['F♯m7(♭5)', ['F♯', 'm7', '(♭5)'], 2],
    ['A♭7/C', ['A♭', '7', '/C'], 2],
  ])('%s reads %j with %i lines', (name, expected, count) => {
    expect(lines(chordLetterLabel(name))).toEqual(expected);
    expect(chordLabelLines(name)).toBe(count);
  });

  it('raises "m" a little and "°" more, pulled to the left; the sharp is stretched', () => {
    expect(chordLetterLabel('Dm').first[1]).toMatchObject({ text: 'm', size: 0.7, raise: 0.03, pullLeft: 0 });
    expect(chordLetterLabel('Bdim').first[1]).toMatchObject({ text: '°', size: 0.7, raise: 0.38, pullLeft: 0.3 });
    expect(chordLetterLabel('C♯').first[1]).toMatchObject({ text: '♯', sign: true, stretchX: 1.4 });
    expect(chordLetterLabel('G/B').lines[0][0]).toMatchObject({ text: '/B', size: 0.7 });
    expect(chordLetterLabel('Dm').separator).toBeNull();
  });
});

describe('numerals view', () => {
  const numeral = (key: string, slot: number, shift: boolean, form: ChordForm, name: string) =>
    chordNumeralLabel({ key, slot, shift, form, name });

  it.each([
    ['A♭', 1, false, '7th', 'A♭maj7', ['I', '△7']],
    ['C', 7, false, 'triad', 'G/B', ['V6']],
    ['C', 7, false, '7th', 'G7/B', ['V6', '7']],
    ['C', 7, false, '7sus', 'G7sus4/C', ['V6', '7sus4']],
    ['C', 7, true, 'triad', 'Bdim', ['vii°']],
    ['Cm', 2, true, '7th', 'Dm7(♭5)', ['ii', '∅7']],
    ['Cm', 2, true, 'triad', 'Ddim', ['ii°']],
    ['Cm', 5, true, 'triad', 'G', ['V']],
    ['C', 3, false, 'triad', 'Em', ['iii']],
    ['C', 3, false, '7th', 'Em7', ['iii', 'm7']],
    ['C', 5, false, '7sus', 'G7sus4', ['V', '7sus4']],
    ['Cm', 6, false, '7th', 'A♭maj7', ['♭VI', '△7']],
  ] as const)('%s slot %i shift %s %s (%s) reads %j', (key, slot, shift, form, name, expected) => {
    expect(lines(numeral(key, slot, shift, form, name))).toEqual(expected);
    expect(numeralLabelLines({ key, slot, shift, form, name })).toBe(expected.length - 1);
  });

  it('sets the figured 6 small beside the numeral, the degree sign raised, signs lifted a little', () => {
    const six = numeral('C', 7, false, 'triad', 'G/B').first[1];
    expect(six.text).toBe('6');
    expect(six.size).toBeLessThan(1);
    expect(six.raise).toBeGreaterThan(0);
    expect(numeral('Cm', 2, true, 'triad', 'Ddim').first[1]).toMatchObject({ text: '°', size: 0.7, raise: 0.38 });
    expect(numeral('Cm', 2, false, 'triad', 'D♭').first[0]).toMatchObject({ text: '♭', sign: true, raise: 0.04 });
    expect(numeral('C', 7, false, 'triad', 'G/B').separator).toBeNull();
  });
});

describe('the pad grid', () => {
  it('draws pads needing 0, 1 and 3 lines all with a separator and three lines', () => {
    const forms: Record<number, ChordForm> = { 1: '7th', 7: '7sus' };
    const faces = chordPadFaces({ key: 'C', range: 1, shiftHeld: false, padView: 'letters', formOf: (slot) => forms[slot] ?? 'triad' });
    expect(faces.map((f) => f.name)).toEqual(['Cmaj7', 'Dm', 'Em', 'F', 'G', 'Am', 'G7sus4/C']);
    for (const face of faces) {
      expect(face.label.separator).not.toBeNull();
      expect(face.label.lines).toHaveLength(3);
    }
    expect(lines(faces[1].label)).toEqual(['Dm', '', '', '']);
    expect(faces.map((f) => f.colour)).toEqual(['yellow', 'blue', 'red', 'blue', 'red', 'yellow', 'red']);
  });

  it('follows shift in names and colours, and numbers pads in the numerals view', () => {
    const faces = chordPadFaces({ key: 'Am', range: 0, shiftHeld: true, padView: 'numerals', formOf: () => 'triad' });
    expect(faces.map((f) => f.name)).toEqual(['Am', 'Bdim', 'C', 'Dm', 'E', 'F', 'G']);
    expect(faces.map((f) => text(f.label.first))).toEqual(['i', 'ii°', '♭III', 'iv', 'V', '♭VI', '♭VII']);
    expect(faces.map((f) => f.colour)).toEqual(['yellow', 'red', 'yellow', 'blue', 'red', 'blue', 'red']);
    expect(faces.every((f) => f.label.separator === null)).toBe(true);
  });

  it.each([
    ['C', 7, true, 'red'], ['C', 2, true, 'blue'], ['C', 1, false, 'yellow'], ['Am', 2, false, 'red'],
    ['Am', 2, true, 'red'], ['Am', 5, true, 'red'], ['Am', 4, true, 'blue'], ['Am', 3, false, 'yellow'],
  ] as const)('colours %s slot %i shift %s %s', (key, slot, shift, colour) => {
    expect(padColour(key, slot, shift)).toBe(colour);
  });

  it('keeps the palette values', () => {
    expect([PAD_PALETTE.yellow, PAD_PALETTE.blue, PAD_PALETTE.red]).toEqual(['#e0d15e', '#5eb5e0', '#f06e6e']);
  });
});

describe('display and key labels', () => {
  it('shows the chord display with the rest smaller and lower, signs dropped', () => {
    expect(text(chordDisplayLabel(null))).toBe('chord');
    const runs = chordDisplayLabel('B♭maj7/D');
    expect(runs.map((r) => [r.text, r.size, r.raise])).toEqual([
      ['B', 1, 0],
      ['♭', 1, -0.18],
      ['maj7/D', 0.8, -0.1],
    ]);
    expect(text(chordDisplayLabel('Bdim'))).toBe('Bdim');
  });

  it('draws a minor key with a small low "m"', () => {
    expect(keyLabel('C♯m').map((r) => [r.text, r.size, r.raise])).toEqual([
      ['C', 1, 0],
      ['♯', 1, -0.18],
      ['m', 0.7, -0.13],
    ]);
    expect(text(keyLabel('E♭'))).toBe('E♭');
    expect(keyListLabel('A♭m').map((r) => r.sign)).toEqual([false, true, false]);
  });
});

describe('riff pads', () => {
  const view: [string[], string[], string[], string[]] = [['C2', 'G2'], ['E3'], ['Bb3', 'C##4', 'Dbb4'], []];

  it('shows the pad name until a chord is loaded, then the notes it plays', () => {
    expect(text(riffPadLabel('bass', false, view).runs)).toBe('bass');
    expect(riffPadLabel('bass', true, view)).toMatchObject({ count: 2, size: 0.78 });
    expect(text(riffPadLabel('bass', true, view).runs)).toBe('C2 | G2');
    expect(riffPadLabel('low', true, view)).toMatchObject({ count: 1, size: 1 });
    const mid = riffPadLabel('mid', true, view);
    expect(text(mid.runs)).toBe('B♭3 | C𝄪4 | D𝄫4');
    expect(mid).toMatchObject({ count: 3, size: 0.55 });
    expect(mid.runs.filter((r) => r.sign).map((r) => r.text)).toEqual(['♭', '𝄪', '𝄫']);
  });

  it('shows a blank for an empty or missing list, and odd names as they came', () => {
    expect(riffPadLabel('high', true, view)).toEqual({ runs: [], count: 0, size: 1 });
    expect(riffPadLabel('high', true, null)).toEqual({ runs: [], count: 0, size: 1 });
    expect(text(riffPadLabel('low', true, [[], ['?5'], [], []]).runs)).toBe('?5');
  });
});

describe('chord view requests', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  function setup(answer: (args: any) => Promise<unknown>) {
    const info = new InstrumentInfo();
    const store = new FreePlayStore({ storage: pageStorage(() => new MemoryStorage()), send: () => {}, info });
    const calls: any[] = [];
    const invoke = ((command: string, args: any) => {
      calls.push([command, args]);
      return answer(args);
    }) as any;
    const views = new ChordViewState({ store, info, invoke: () => invoke });
    return { store, info, views, calls };
  }

  it('asks once per chord and drops an answer that comes after the next chord', async () => {
    const pending: Array<(v: unknown) => void> = [];
    const { store, views, calls } = setup(() => new Promise((resolve) => pending.push(resolve)));
    await views.refresh();
    expect(calls).toEqual([]);
    store.loaded.value = { slot: 2, shift: false, form: '7th' };
    const first = views.refresh();
    void views.refresh();
    expect(calls).toEqual([['free_chord_view', { token: { key: 0, chord: 1, form: 1, range: 1 }, high: false }]]);
    expect(views.requestIdentity).toBe('0|1|1|1');
    store.loaded.value = { slot: 5, shift: false, form: 'triad' };
    const second = views.refresh();
    pending[1]([['G2'], ['B3'], ['D4'], ['G4']]);
    await second;
    pending[0]([['D2'], ['F3'], ['A3'], ['C4']]);
    await first;
    expect(views.chordView.value).toEqual([['G2'], ['B3'], ['D4'], ['G4']]);
    store.loaded.value = null;
    await views.refresh();
    expect([views.requestIdentity, views.chordView.value]).toEqual([null, null]);
  });

  it('marks the high register in the request and its identity', async () => {
    const { store, info, views, calls } = setup(async () => null);
    info.rememberInstruments(highRegisterList('bells'));
    store.instrument.value = 'bells';
    store.key.value = 'F♯m';
    store.range.value = 3;
    store.loaded.value = { slot: 5, shift: true, form: 'triad' };
    await views.refresh();
    expect(calls[0][1]).toEqual({ token: { key: 18, chord: 8, form: 0, range: 3 }, high: true });
    expect(views.requestIdentity).toBe('18|8|0|3|high');
  });

  it('logs a failed request and shows no names', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { store, views } = setup(() => Promise.reject('no chord'));
    views.chordView.value = [['C2'], [], [], []];
    store.loaded.value = { slot: 1, shift: false, form: 'triad' };
    await views.refresh();
    expect(warn).toHaveBeenCalledWith('[free-audio] free_chord_view failed:', 'no chord');
    expect(views.chordView.value).toBeNull();
  });

  it.each([
    ['an object', { bass: ['C2'] }],
    ['three lists', [['C2'], ['E3'], ['G3']]],
    ['a list of numbers', [['C2'], [52], ['G3'], ['C4']]],
    ['a string in place of a list', [['C2'], 'E3', ['G3'], ['C4']]],
  ])('an answer of another shape (%s) is logged and shows no names', async (_name, answer) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { store, views } = setup(async () => answer);
    views.chordView.value = [['C2'], [], [], []];
    store.loaded.value = { slot: 1, shift: false, form: 'triad' };
    await views.refresh();
    expect(warn).toHaveBeenCalledWith('[free-audio] free_chord_view answered an unexpected shape:', answer);
    expect(views.chordView.value).toBeNull();
    warn.mockRestore();
  });

  it('follows the store once watched', async () => {
    const { store, views, calls } = setup(async (args) => [[`k${args.token.key}`], [], [], []]);
    const stop = views.watch();
    store.loaded.value = { slot: 1, shift: false, form: 'triad' };
    store.key.value = 'D';
    await Promise.resolve();
    await Promise.resolve();
    stop();
    store.key.value = 'E';
    expect(calls.map((c) => c[1].token.key)).toEqual([0, 2]);
    expect(views.chordView.value).toEqual([['k2'], [], [], []]);
  });
});
