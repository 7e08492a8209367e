// Ready-made MIDI maps for common controllers.
//
// Presets that cover a controller's whole pad grid fill the pads they leave
// empty with "8" (shift), so that every pad does something; those filler notes
// are remembered per preset, because the LED feedback shows them dark.

import type { LedProtocolId } from '../lights/ledProtocol';
import { melodyTarget, numberRange, type MidiMap, type MidiTarget } from './midiTargets';

export type MidiMapPresetId = 'default' | 'launchpad' | 'fire' | 'apc25' | 'lightpad' | 'push' | 'grid8' | 'pads4';

export const MIDI_MAP_PRESETS: readonly { id: MidiMapPresetId; label: string; protocol: LedProtocolId | null }[] = [
  { id: 'default', label: 'keyboard (25+ keys)', protocol: null },
  { id: 'launchpad', label: 'launchpad', protocol: 'launchpad' },
  { id: 'fire', label: 'akai fire', protocol: 'fire' },
  { id: 'apc25', label: 'apc key 25', protocol: 'apc' },
  { id: 'lightpad', label: 'lightpad block', protocol: 'lightpad' },
  { id: 'push', label: 'push', protocol: 'push' },
  { id: 'grid8', label: '8x8 grid', protocol: null },
  { id: 'pads4', label: '4x4 pads', protocol: null },
];

export const DEFAULT_PADS4_START = 36;
const FILLER: MidiTarget = '8';

export function isMidiMapPresetId(value: unknown): value is MidiMapPresetId {
  return MIDI_MAP_PRESETS.some((p) => p.id === value);
}

export function presetLedProtocol(id: MidiMapPresetId): LedProtocolId | null {
  return MIDI_MAP_PRESETS.find((p) => p.id === id)?.protocol ?? null;
}

export function presetForLedProtocol(protocol: string): MidiMapPresetId | null {
  return MIDI_MAP_PRESETS.find((p) => p.protocol === protocol)?.id ?? null;
}

/** A white key: pitch class not 1, 3, 6, 8 or 10. */
export function isWhiteKey(note: number): boolean {
  return ![1, 3, 6, 8, 10].includes(note % 12);
}

const melody = melodyTarget;
const range = numberRange;

/** The shared 8 × 8 layout, bottom row first; null is an empty cell. */
const GRID8: readonly (readonly (MidiTarget | null)[])[] = [
  ['space', null, 'up', 'left', 'down', 'right', null, 'enter'],
  ['1', '2', '3', '4', '5', '6', '7', '^7'],
  ['-', '=', '8', '9', '0', 'cmd9', 'cmd0', '8'],
  ['cmd1', 'cmd2', 'cmd3', 'cmd4', null, null, null, null],
  range(-10, -3).map(melody),
  range(1, 8).map(melody),
  range(8, 15).map(melody),
  range(15, 22).map(melody),
];

/** Top row first, note = 5 × row + column. */
const LIGHTPAD: readonly (readonly (MidiTarget | null)[])[] = [
  ['9', '0', 'cmd0', 'cmd2', 'cmd4'],
  ['5', '6', '7', '^7', 'cmd3'],
  ['1', '2', '3', '4', 'cmd1'],
  ['8', null, 'up', null, 'enter'],
  ['space', null, 'left', 'down', 'right'],
];

/** Top row first, note = start + 4 × (3 − row) + column. */
const PADS4: readonly (readonly MidiTarget[])[] = [
  ['9', '0', 'cmd9', 'cmd0'],
  ['5', '6', '7', '8'],
  ['1', '2', '3', '4'],
  ['space', 'left', 'down', 'right'],
];

interface Built {
  map: Record<number, MidiTarget>;
  filler: number[];
}

function fill(map: Record<number, MidiTarget>, notes: Iterable<number>): Built {
  const filler: number[] = [];
  for (const note of notes) {
    if (map[note] !== undefined) continue;
    map[note] = FILLER;
    filler.push(note);
  }
  return { map, filler };
}

function placeGrid(map: Record<number, MidiTarget>, rows: number, noteOf: (r: number, c: number) => number): void {
  for (let r = 0; r < rows; r += 1) {
    GRID8[r].forEach((target, c) => {
      if (target !== null) map[noteOf(r, c)] = target;
    });
  }
}

function defaultPreset(): Built {
  const map: Record<number, MidiTarget> = {};
  const put = (notes: readonly number[], targets: readonly MidiTarget[] | MidiTarget) =>
    notes.forEach((n, i) => (map[n] = typeof targets === 'string' ? targets : targets[i]));
  put([48, 50, 52], 'space');
  put([53, 55], 'up');
  put([57, 59, 60], 'left');
  put([62, 64], 'down');
  put([65, 67], 'right');
  put([69], 'M00');
  put([49, 51, 54, 56, 58, 61, 63], ['1', '2', '3', '4', '5', '6', '7']);
  put([66, 68, 70], ['8', '9', '0']);
  put([73, 75], ['-', '=']);
  put([78, 80, 82, 85], ['cmd1', 'cmd2', 'cmd3', 'cmd4']);
  put(range(71, 108).filter(isWhiteKey), range(1, 23).map(melody));
  put(range(31, 47).filter(isWhiteKey).reverse(), range(1, 10).map((k) => melody(-k)));
  return fill(map, range(21, 108));
}

function launchpadPreset(): Built {
  const map: Record<number, MidiTarget> = {};
  placeGrid(map, 8, (r, c) => 11 + 10 * r + c);
  map[91] = '-';
  map[92] = '=';
  return fill(map, range(1, 8).flatMap((r) => range(1, 8).map((c) => 10 * r + c)));
}

function grid8Preset(): Built {
  const map: Record<number, MidiTarget> = {};
  placeGrid(map, 8, (r, c) => 36 + 8 * r + c);
  return fill(map, range(36, 99));
}

function apc25Preset(): Built {
  const map: Record<number, MidiTarget> = {};
  placeGrid(map, 5, (r, c) => 8 * r + c);
  range(48, 72).filter(isWhiteKey).forEach((n, i) => (map[n] = melody(i + 1)));
  return fill(map, [...range(0, 39), ...range(48, 72)]);
}

function lightpadPreset(): Built {
  const map: Record<number, MidiTarget> = {};
  LIGHTPAD.forEach((row, u) => row.forEach((target, c) => target !== null && (map[5 * u + c] = target)));
  return fill(map, range(0, 24));
}

function pads4Preset(start: number): Built {
  const map: Record<number, MidiTarget> = {};
  PADS4.forEach((row, u) => row.forEach((target, c) => (map[start + 4 * (3 - u) + c] = target)));
  return { map, filler: [] };
}

const FIRE_LEFT: readonly (readonly MidiTarget[])[] = [
  ['M-10', 'M-9', 'M-8', 'M-7'],
  ['M-6', 'M-5', 'M-4', 'M-3'],
  ['M-2', 'M-1', 'M00', 'B01'],
  ['B02', 'B03', 'B04', 'B05'],
];
const FIRE_MIDDLE_BOTTOM: readonly (MidiTarget | null)[] = [null, null, 'cmd1', 'cmd2', 'cmd3', 'cmd4', null, null];
const FIRE_BUTTONS: Readonly<Record<number, MidiTarget>> = { 31: '=', 32: '-', 44: 'esc', 48: '8', 53: 'cmd0' };

function firePreset(): Built {
  const map: Record<number, MidiTarget> = {};
  for (let r = 0; r < 4; r += 1) {
    const note = (c: number) => 54 + 16 * (3 - r) + c;
    FIRE_LEFT[r].forEach((t, c) => (map[note(c)] = t));
    const middle = r < 3 ? GRID8[r] : FIRE_MIDDLE_BOTTOM;
    middle.forEach((t, c) => t !== null && (map[note(4 + c)] = t));
    range(1, 4).forEach((k, c) => (map[note(12 + c)] = melody(4 * r + k)));
  }
  for (const note of range(16, 53)) map[note] = FIRE_BUTTONS[note] ?? 'none';
  return fill(map, range(54, 117));
}

function buildPreset(id: MidiMapPresetId, start: number): Built {
  switch (id) {
    case 'default': return defaultPreset();
    case 'launchpad': return launchpadPreset();
    case 'push':
    case 'grid8': return grid8Preset();
    case 'apc25': return apc25Preset();
    case 'lightpad': return lightpadPreset();
    case 'fire': return firePreset();
    case 'pads4': return pads4Preset(start);
  }
}

/** A fresh copy of a preset's map. */
export function presetMidiMap(id: MidiMapPresetId, start = DEFAULT_PADS4_START): MidiMap {
  return buildPreset(id, start).map;
}

/** Built once: the filler notes of every preset. */
const FILLER_SETS: ReadonlyMap<MidiMapPresetId, ReadonlySet<number>> = new Map(
  MIDI_MAP_PRESETS.map(({ id }) => [id, new Set(buildPreset(id, DEFAULT_PADS4_START).filler)]),
);

export function presetFillerNotes(id: MidiMapPresetId): ReadonlySet<number> {
  return FILLER_SETS.get(id) ?? new Set();
}

export function sameMidiMap(a: MidiMap, b: MidiMap): boolean {
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((k) => (b as Record<string, string>)[k] === (a as Record<string, string>)[k]);
}
