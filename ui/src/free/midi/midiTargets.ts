// What a MIDI note can be mapped to: chord pads, function keys, riff pads and
// melody notes, with their groups, the editor's labels and what each plays.

import { isMinorKey, rowNote, scaleRow, type RowName } from '../chords/chordModel';

export type MidiTargetGroup = 'chord' | 'fn' | 'riff' | 'melody';
export type MidiTarget = string;
/** MIDI note (0..127) → target. */
export type MidiMap = Readonly<Record<number, MidiTarget>>;

/** The target of melody index n: "M00" … "M09" for 0 to 9, else "M" + n. */
export function melodyTarget(n: number): MidiTarget {
  return n >= 0 && n <= 9 ? `M0${n}` : `M${n}`;
}

/** The integers from `from` to `to`, both included. */
export function numberRange(from: number, to: number): number[] {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

/** The editor's four lists, in their order. */
export const MIDI_TARGET_GROUPS: readonly { group: MidiTargetGroup; name: string; targets: readonly MidiTarget[] }[] = [
  { group: 'chord', name: 'chord pad', targets: ['1', '2', '3', '4', '5', '6', '7', '^2', '^5', '^7'] },
  {
    group: 'fn',
    name: 'fn key',
    targets: ['8', '9', '0', '-', '=', 'cmd1', 'cmd2', 'cmd3', 'cmd4', 'cmd9', 'cmd0', 'esc', 'none'],
  },
  { group: 'riff', name: 'riff pad', targets: ['space', 'left', 'down', 'right', 'up', 'enter'] },
  {
    group: 'melody',
    name: 'melody',
    targets: [
      ...numberRange(-10, 0).map(melodyTarget),
      'B01', 'B02', 'B03', 'B04', 'B05',
      ...numberRange(1, 30).map(melodyTarget),
    ],
  },
];

const GROUP_OF = new Map<MidiTarget, MidiTargetGroup>(
  MIDI_TARGET_GROUPS.flatMap(({ group, targets }) => targets.map((t) => [t, group] as const)),
);

export function isMidiTarget(value: unknown): value is MidiTarget {
  return typeof value === 'string' && GROUP_OF.has(value);
}

export function midiTargetGroup(target: MidiTarget): MidiTargetGroup {
  return GROUP_OF.get(target) ?? 'melody';
}

const FIXED_LABELS: Readonly<Record<string, string>> = {
  '8': '8 shift', '9': '9 mod', '0': '0 triads/7ths', '-': '- key −', '=': '= key +',
  cmd1: 'cmd1 deep', cmd2: 'cmd2 wide', cmd3: 'cmd3 mid', cmd4: 'cmd4 high',
  cmd9: 'cmd9 trigger', cmd0: 'cmd0 rec', esc: 'esc kill all', none: 'nothing',
  space: 'space bass', left: '← low', down: '↓ mid', right: '→ high', up: '↑ treble', enter: 'enter full chord',
};

export function midiTargetLabel(target: MidiTarget): string {
  if (/^[1-7]$/.test(target)) return `chord ${target}`;
  if (target.startsWith('^')) return target;
  const melody = melodyIndex(target);
  if (melody !== null) return `mel ${melody}`;
  const bass = bassStep(target);
  if (bass !== null) return `bass +${bass}`;
  return FIXED_LABELS[target] ?? target;
}

/** The melody index of "M" + n targets, else null. */
export function melodyIndex(target: MidiTarget): number | null {
  return /^M(-?\d+)$/.test(target) && isMidiTarget(target) ? Number(target.slice(1)) : null;
}

/** k of a "B0" + k target, else null. */
function bassStep(target: MidiTarget): number | null {
  return /^B0[1-5]$/.test(target) ? Number(target.slice(2)) : null;
}

/** A chord target's pad: "^7" in a minor key is the shifted fifth there. */
export function chordTargetSlot(target: MidiTarget, key: string): { slot: number; shifted: boolean } {
  if (!target.startsWith('^')) return { slot: Number(target), shifted: false };
  const slot = Number(target.slice(1));
  return { slot: slot === 7 && isMinorKey(key) ? 5 : slot, shifted: true };
}

export interface RowPlace {
  row: RowName;
  position: number;
}

/** Where a melody index sits: low row 1..12, high row 13..30, bass row −10..0. */
export function melodyTargetPlace(index: number): RowPlace | null {
  if (index >= 1 && index <= 12) return { row: 'low', position: index - 1 };
  if (index >= 13 && index <= 30) return { row: 'high', position: index - 8 };
  if (index >= -10 && index <= 0) return { row: 'bass', position: 10 + index };
  return null;
}

/** "B0" + k sits on the bass row above "M00". */
export function bassTargetPlace(target: MidiTarget): RowPlace | null {
  const k = bassStep(target);
  return k === null ? null : { row: 'bass', position: 10 + k };
}

export function placeNote(place: RowPlace | null, key: string): number | null {
  return place ? rowNote(scaleRow(key, place.row), place.position) : null;
}

export function melodyTargetNote(index: number, key: string): number | null {
  return placeNote(melodyTargetPlace(index), key);
}

export function bassTargetNote(target: MidiTarget, key: string): number | null {
  return placeNote(bassTargetPlace(target), key);
}

const KEY_CODES: Readonly<Record<string, string>> = {
  '-': 'Minus', '=': 'Equal', space: 'Space', left: 'ArrowLeft', down: 'ArrowDown',
  right: 'ArrowRight', up: 'ArrowUp', enter: 'Enter',
};

/** The computer key a target stands for, or null. */
export function targetKeyCode(target: MidiTarget): string | null {
  if (/^[0-9]$/.test(target)) return `Digit${target}`;
  return KEY_CODES[target] ?? null;
}
