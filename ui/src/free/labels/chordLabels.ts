// Chord names turned into pad labels. A label is a model, not markup: lines of
// text runs, each with its relative size, its vertical offset and whether it is
// a musical sign (drawn in the music font, the sharp stretched), so that the pads,
// the chord display and the LED feedback share one reading of a chord name.

import { chordEntry, isMinorKey, shiftedSlotKey, type ChordForm, type RiffPad } from '../chords/chordModel';
import type { ChordView } from '../../generated/commands';

export interface TextRun {
  text: string;
  /** Relative to the label's size. */
  size: number;
  /** Vertical offset in em of the run's own size; positive raises. */
  raise: number;
  /** Pulled to the left by this many em. */
  pullLeft: number;
  /** A musical sign: drawn in the music font. */
  sign: boolean;
  /** Horizontal stretch (the sharp is drawn wider). */
  stretchX: number;
}

/** A pad label: a centred column of a first line, a separator and the lines below. */
export interface PadLabel {
  first: TextRun[];
  /** The "─" between the first line and the others; null when there are no lines. */
  separator: TextRun | null;
  /** The lines below, blank ones (a single empty run) filling up to the minimum. */
  lines: TextRun[][];
  lineHeight: number;
}

export interface ChordNameParts {
  root: string;
  quality: string;
  extension: string;
  /** "/" and the bass note, or "". */
  bass: string;
}

export interface NumeralInput {
  key: string;
  slot: number;
  shift: boolean;
  form: ChordForm;
  name: string;
}

export type PadColourName = 'yellow' | 'blue' | 'red';

export const LABEL_LINE_HEIGHT = 1.1;
export const SHARP_STRETCH = 1.4;
/** Signs in the chord display and the key button sit this much lower. */
export const DISPLAY_SIGN_DROP = 0.18;
/** Signs in numerals sit this much higher. */
export const NUMERAL_SIGN_LIFT = 0.04;

const SIGNS = new Set(['♭', '♯', '𝄫', '𝄪']);

/** The pad palette; the LED feedback reuses it. */
export const PAD_PALETTE = {
  yellow: '#e0d15e',
  blue: '#5eb5e0',
  red: '#f06e6e',
  black: '#000000',
  grey: '#979797',
  pink: '#ffabab',
  white: '#dedede',
} as const;
/** The lit forms of the palette's colours. */
export const PAD_PALETTE_LIT = {
  black: '#1a1a1a',
  grey: '#a7a7a7',
  red: '#ff7e7e',
  yellow: '#f0e670',
  blue: '#70c5f0',
  pink: '#ffbcbc',
} as const;

const MAJOR_COLOURS: readonly PadColourName[] = ['yellow', 'blue', 'red', 'blue', 'red', 'yellow', 'red'];
const MINOR_COLOURS: readonly PadColourName[] = ['yellow', 'red', 'yellow', 'blue', 'red', 'blue', 'red'];

const MAJOR_NUMERALS = ['I', 'ii', 'iii', 'IV', 'V', 'vi', 'V'];
const MINOR_NUMERALS = ['i', '♭II', '♭III', 'iv', 'v', '♭VI', '♭VII'];

interface RunStyle {
  size?: number;
  raise?: number;
  pullLeft?: number;
  /** Added to the raise of signs only. */
  signRaise?: number;
}

/** Text cut into runs, each sign its own run. */
export function textRuns(text: string, style: RunStyle = {}): TextRun[] {
  const size = style.size ?? 1;
  const raise = style.raise ?? 0;
  const runs: TextRun[] = [];
  let plain = '';
  const flush = () => {
    if (plain === '') return;
    runs.push({ text: plain, size, raise, pullLeft: 0, sign: false, stretchX: 1 });
    plain = '';
  };
  for (const ch of text) {
    if (!SIGNS.has(ch)) {
      plain += ch;
      continue;
    }
    flush();
    runs.push({ text: ch, size, raise: raise + (style.signRaise ?? 0), pullLeft: 0, sign: true, stretchX: ch === '♯' ? SHARP_STRETCH : 1 });
  }
  flush();
  if (style.pullLeft && runs.length > 0) runs[0] = { ...runs[0], pullLeft: style.pullLeft };
  return runs;
}

/** Root, quality, extension (from the first "sus" or "(") and the bass after "/". */
export function splitChordName(name: string): ChordNameParts {
  const slash = name.indexOf('/');
  const chord = slash >= 0 ? name.slice(0, slash) : name;
  const bass = slash >= 0 ? name.slice(slash) : '';
  const match = /^[A-G][♭♯𝄫𝄪]?/u.exec(chord);
  const root = match ? match[0] : '';
  const rest = chord.slice(root.length);
  const cut = [rest.indexOf('sus'), rest.indexOf('(')].filter((i) => i >= 0);
  const at = cut.length > 0 ? Math.min(...cut) : rest.length;
  return { root, quality: rest.slice(0, at), extension: rest.slice(at), bass };
}

const hasDigit = (text: string) => /\d/.test(text);
const blankLine = (): TextRun[] => [{ text: '', size: 0.5, raise: 0, pullLeft: 0, sign: false, stretchX: 1 }];

function raisedDegree(signRaise = 0): TextRun[] {
  return textRuns('°', { size: 0.7, raise: 0.38, pullLeft: 0.3, signRaise });
}

function assemble(first: TextRun[], lines: TextRun[][], minimumLines: number): PadLabel {
  const all = [...lines];
  while (all.length < minimumLines) all.push(blankLine());
  return {
    first,
    separator: all.length > 0 ? textRuns('─', { size: 0.5 })[0] : null,
    lines: all,
    lineHeight: LABEL_LINE_HEIGHT,
  };
}

function letterParts(name: string): { first: TextRun[]; lines: TextRun[][] } {
  const parts = splitChordName(name);
  const quality = parts.quality.startsWith('maj') ? `△${parts.quality.slice(3)}` : parts.quality === 'dim' ? '°' : parts.quality;
  const first = textRuns(parts.root);
  const lines: TextRun[][] = [];
  if (quality !== '' && !hasDigit(quality)) {
    first.push(...(quality === '°' ? raisedDegree() : textRuns(quality, { size: 0.7, raise: 0.03 })));
  } else if (quality !== '') {
    lines.push(textRuns(quality, { size: 0.5 }));
  }
  if (parts.extension !== '') lines.push(textRuns(parts.extension, { size: 0.5 }));
  if (parts.bass !== '') lines.push(textRuns(parts.bass, { size: 0.7 }));
  return { first, lines };
}

/** The letters-view label of a chord pad. */
export function chordLetterLabel(name: string, minimumLines = 0): PadLabel {
  const { first, lines } = letterParts(name);
  return assemble(first, lines, minimumLines);
}

export function chordLabelLines(name: string): number {
  return letterParts(name).lines.length;
}

/** The Roman numeral of a pad in its key. */
export function numeralOf(key: string, slot: number, shift: boolean): string {
  const slotKey = shiftedSlotKey(key, slot, shift);
  if (slotKey === 's7') return 'vii';
  if (slotKey === 's2') return 'ii';
  if (slotKey === 's5') return 'V';
  return (isMinorKey(key) ? MINOR_NUMERALS : MAJOR_NUMERALS)[slot - 1] ?? '';
}

function numeralParts(input: NumeralInput): { first: TextRun[]; lines: TextRun[][] } {
  const lift = { signRaise: NUMERAL_SIGN_LIFT };
  const first = textRuns(numeralOf(input.key, input.slot, input.shift), lift);
  const parts = splitChordName(input.name);
  const qualityText = parts.quality + parts.extension;
  const lines: TextRun[][] = [];
  if (input.slot === 7 && !isMinorKey(input.key) && !input.shift) {
    // the dominant over its third: figured bass beside the numeral
    first.push(...textRuns('6', { size: 0.5, raise: 0.5 }));
    if (input.form !== 'triad') {
      const sus = /sus(\d)/.exec(qualityText);
      lines.push(textRuns(sus ? `7sus${sus[1]}` : '7', { size: 0.5, ...lift }));
    }
  } else if (qualityText === 'dim') {
    first.push(...raisedDegree(NUMERAL_SIGN_LIFT));
  } else if (qualityText === 'm7(♭5)') {
    lines.push(textRuns('∅7', { size: 0.5, ...lift }));
  } else if (qualityText !== '' && qualityText !== 'm') {
    const shown = qualityText.startsWith('maj') ? `△${qualityText.slice(3)}` : qualityText;
    lines.push(textRuns(shown, { size: 0.5, ...lift }));
  }
  return { first, lines };
}

/** The numerals-view label of a chord pad. */
export function chordNumeralLabel(input: NumeralInput, minimumLines = 0): PadLabel {
  const { first, lines } = numeralParts(input);
  return assemble(first, lines, minimumLines);
}

export function numeralLabelLines(input: NumeralInput): number {
  return numeralParts(input).lines.length;
}

/** The chord display's one line; "chord" when nothing is loaded. */
export function chordDisplayLabel(name: string | null): TextRun[] {
  if (name === null) return textRuns('chord');
  const parts = splitChordName(name);
  const drop = { signRaise: -DISPLAY_SIGN_DROP };
  const rest = parts.quality + parts.extension + parts.bass;
  return [...textRuns(parts.root, drop), ...(rest === '' ? [] : textRuns(rest, { size: 0.8, raise: -0.1, ...drop }))];
}

/** The key button: a minor key's "m" small and low. */
export function keyLabel(key: string): TextRun[] {
  const drop = { signRaise: -DISPLAY_SIGN_DROP };
  if (!isMinorKey(key)) return textRuns(key, drop);
  return [...textRuns(key.slice(0, -1), drop), ...textRuns('m', { size: 0.7, raise: -0.13 })];
}

export function keyListLabel(key: string): TextRun[] {
  return textRuns(key);
}

/** A pad's colour: by slot and key mode, red for a shifted alternative. */
export function padColour(key: string, slot: number, shift: boolean): PadColourName {
  if (shiftedSlotKey(key, slot, shift).startsWith('s')) return 'red';
  return (isMinorKey(key) ? MINOR_COLOURS : MAJOR_COLOURS)[slot - 1] ?? 'red';
}

export interface RiffPadLabel {
  runs: TextRun[];
  /** How many note names the label holds (0 for the pad's own name or a blank). */
  count: number;
  /** Relative size: smaller for two and three names. */
  size: number;
}

const NOTE_SIGNS: ReadonlyArray<[string, string]> = [['##', '𝄪'], ['bb', '𝄫'], ['#', '♯'], ['b', '♭']];

/** A core note name ("C#4", "Bbb2") with the accidental as a sign; others as they came. */
export function noteNameRuns(name: string): TextRun[] {
  if (!/^[A-G]/.test(name)) return textRuns(name);
  const rest = name.slice(1);
  const sign = NOTE_SIGNS.find(([written]) => rest.startsWith(written));
  return textRuns(name[0] + (sign ? sign[1] + rest.slice(sign[0].length) : rest));
}

/** A riff pad: its own name before a chord is loaded, else the names of the notes it plays. */
export function riffPadLabel(pad: RiffPad, chordLoaded: boolean, view: ChordView | undefined): RiffPadLabel {
  if (!chordLoaded) return { runs: textRuns(pad), count: 0, size: 1 };
  const names = view?.[['bass', 'low', 'mid', 'high'].indexOf(pad)] ?? [];
  if (names.length === 0) return { runs: [], count: 0, size: 1 };
  const runs: TextRun[] = [];
  names.forEach((name, i) => {
    if (i > 0) runs.push(...textRuns(' | '));
    runs.push(...noteNameRuns(name));
  });
  const size = names.length >= 3 ? 0.55 : names.length === 2 ? 0.78 : 1;
  return { runs, count: names.length, size };
}

export interface ChordPadState {
  key: string;
  range: number;
  shiftHeld: boolean;
  padView: 'letters' | 'numerals';
  /** The form the pad plays now (its modifier, mod held or latched). */
  formOf(slot: number): ChordForm;
}

export interface ChordPadFace {
  slot: number;
  name: string;
  label: PadLabel;
  colour: PadColourName;
}

/** The seven chord pads as they would play now, all drawn with the same number of lines. */
export function chordPadFaces(state: ChordPadState): ChordPadFace[] {
  const pads = [1, 2, 3, 4, 5, 6, 7].map((slot) => {
    const form = state.formOf(slot);
    const name = chordEntry(state.key, slot, state.shiftHeld, form, state.range).name;
    const numeral: NumeralInput = { key: state.key, slot, shift: state.shiftHeld, form, name };
    return { slot, name, numeral };
  });
  const lettersView = state.padView === 'letters';
  const minimum = Math.max(...pads.map((p) => (lettersView ? chordLabelLines(p.name) : numeralLabelLines(p.numeral))));
  return pads.map((p) => ({
    slot: p.slot,
    name: p.name,
    label: lettersView ? chordLetterLabel(p.name, minimum) : chordNumeralLabel(p.numeral, minimum),
    colour: padColour(state.key, p.slot, state.shiftHeld),
  }));
}
