// The page's chord model: key names, chord table look-ups, chord tokens and the
// melody rows. The page never works out a chord's notes: it sends the token and
// the core's own table resolves it; only the melody rows are plain note numbers.

import type { ChordForm, ChordEntry, SlotKey, UiChordTable } from '../../generated/chordTable';
import { UI_CHORD_TABLE } from '../../generated/chordTable';

export type { ChordForm, ChordEntry, SlotKey } from '../../generated/chordTable';
export type RowName = 'bass' | 'low' | 'high';
export type RiffPad = 'bass' | 'low' | 'mid' | 'high';

/** A chord token as the page sends it: always the object form, never the array. */
export interface ChordTokenObject {
  key: number;
  chord: number;
  form: number;
  range: number;
}

export const MAJOR_KEYS = ['C', 'D♭', 'D', 'E♭', 'E', 'F', 'G♭', 'G', 'A♭', 'A', 'B♭', 'B'] as const;
export const MINOR_KEYS = ['Cm', 'C♯m', 'Dm', 'E♭m', 'Em', 'Fm', 'F♯m', 'Gm', 'A♭m', 'Am', 'B♭m', 'Bm'] as const;

/** The order of the key pickers. */
export const KEY_PICKER_ORDER = [
  'A♭', 'A♭m', 'A', 'Am', 'B♭', 'B♭m', 'B', 'Bm', 'C', 'Cm', 'C♯m', 'D♭',
  'D', 'Dm', 'E♭', 'E♭m', 'E', 'Em', 'F', 'Fm', 'F♯m', 'G♭', 'G', 'Gm',
] as const;

/** Other spellings accepted for a key; only one key has any. */
const KEY_ALIASES: ReadonlyMap<string, string> = new Map([
  ['G♯m', 'A♭m'],
  ['G#m', 'A♭m'],
]);

export const FORMS: readonly ChordForm[] = ['triad', '7th', '7sus'];
/** Ranges as the core numbers them. */
export const RANGE_NAMES = ['deep', 'mid', 'high', 'wide'] as const;
export const DEFAULT_RANGE = 1;
/** The riff pads in pad order (their index is the pad number the core knows). */
export const RIFF_PADS: readonly RiffPad[] = ['bass', 'low', 'mid', 'high'];

const SHIFTED_CHORD_NUMBER: Readonly<Partial<Record<SlotKey, number>>> = { s2: 7, s5: 8, s7: 9 };

export function isMinorKey(key: string): boolean {
  return key.endsWith('m');
}

/** The key's name on the two lists, or the alias's key; else the error "not a FREE key: ". */
export function canonicalKey(name: string): string {
  const alias = KEY_ALIASES.get(name);
  if (alias !== undefined) return alias;
  if ((MAJOR_KEYS as readonly string[]).includes(name) || (MINOR_KEYS as readonly string[]).includes(name)) return name;
  throw new Error(`not a FREE key: ${name}`);
}

export function parseKey(name: string): { pitchClass: number; minor: boolean } {
  const key = canonicalKey(name);
  const minor = isMinorKey(key);
  const list: readonly string[] = minor ? MINOR_KEYS : MAJOR_KEYS;
  return { pitchClass: list.indexOf(key), minor };
}

export function keyName(pitchClass: number, minor: boolean): string {
  const pc = ((Math.trunc(pitchClass) % 12) + 12) % 12;
  return (minor ? MINOR_KEYS : MAJOR_KEYS)[pc];
}

/** The key a number of semitones away, keeping major or minor. */
export function transposedKey(key: string, semitones: number): string {
  const { pitchClass, minor } = parseKey(key);
  return keyName(pitchClass + semitones, minor);
}

/** The slot's key in the table: the shifted alternative only where the key has one. */
export function shiftedSlotKey(key: string, slot: number, shift: boolean): SlotKey {
  if (shift) {
    if (isMinorKey(key) && (slot === 2 || slot === 5)) return `s${slot}` as SlotKey;
    if (!isMinorKey(key) && slot === 7) return 's7';
  }
  return String(slot) as SlotKey;
}

export function chordEntry(
  key: string,
  slot: number,
  shift: boolean,
  form: ChordForm,
  range: number,
  table: UiChordTable = UI_CHORD_TABLE,
): ChordEntry {
  const slotKey = shiftedSlotKey(key, slot, shift);
  const entry = table[key]?.chords[slotKey]?.[form]?.[range];
  if (!entry) throw new Error(`chord table: no entry for ${key} ${slotKey} ${form} r${range}`);
  return entry;
}

export function formNumber(form: ChordForm): number {
  return FORMS.indexOf(form);
}

export function chordToken(key: string, slot: number, shift: boolean, form: ChordForm, range: number): ChordTokenObject {
  const { pitchClass, minor } = parseKey(key);
  const slotKey = shiftedSlotKey(key, slot, shift);
  const chord = SHIFTED_CHORD_NUMBER[slotKey] ?? slot - 1;
  return { key: pitchClass + (minor ? 12 : 0), chord, form: formNumber(form), range };
}

export function noteCount(entry: ChordEntry): number {
  return entry.counts.reduce((sum, n) => sum + n, 0);
}

export function scaleRow(key: string, row: RowName, table: UiChordTable = UI_CHORD_TABLE): number[] {
  const notes = table[key]?.rows[row];
  if (!notes) throw new Error(`chord table: no ${row} row for ${key}`);
  return notes;
}

/** The row's note at an index; beyond the row, seven scale steps up an octave. Null below 0. */
export function rowNote(row: readonly number[], index: number): number | null {
  if (index < 0 || row.length === 0) return null;
  let i = index;
  let octaves = 0;
  while (i >= row.length) {
    i -= 7;
    octaves += 1;
  }
  if (i < 0) return null;
  return row[i] + 12 * octaves;
}
