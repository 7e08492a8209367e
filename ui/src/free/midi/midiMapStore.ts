// The page's MIDI map: which target each MIDI note plays, whether notes play
// directly instead, and which preset the map came from. It survives restarts in
// page storage; a failed read or write leaves the value in memory as it is.

import { signal } from '@preact/signals';
import { readSwitch, writeSwitch, type PageStorage } from '../store/pageStorage';
import {
  DEFAULT_PADS4_START,
  isMidiMapPresetId,
  presetFillerNotes,
  presetForLedProtocol,
  presetLedProtocol,
  presetMidiMap,
  sameMidiMap,
  type MidiMapPresetId,
} from './midiPresets';
import { isMidiTarget, type MidiMap, type MidiTarget } from './midiTargets';

export type MidiMapPreset = MidiMapPresetId | 'custom';

const KEYS = {
  map: 'midiMap',
  direct: 'midiDirect',
  preset: 'midiMapPreset',
  base: 'midiMapBase',
  pads4Start: 'midiMapPads4Start',
} as const;

const PADS4_LAST_START = 127 - 15;

export interface MidiMapStoreDeps {
  storage: PageStorage;
  /** The LED setting that goes with a controller's preset. */
  setLedProtocol(id: string): void;
}

function isPads4Start(n: number): boolean {
  return Number.isInteger(n) && n >= 0 && n <= PADS4_LAST_START;
}

/** Keeps the entries of a parsed map whose key is a note and whose value a target. */
function validEntries(parsed: object): Record<number, MidiTarget> {
  const map: Record<number, MidiTarget> = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (!/^\d{1,3}$/.test(key)) continue;
    const note = Number(key);
    if (note <= 127 && isMidiTarget(value)) map[note] = value;
  }
  return map;
}

export class MidiMapStore {
  readonly map = signal<MidiMap>(presetMidiMap('default'));
  readonly direct = signal(false);
  readonly preset = signal<MidiMapPreset>('default');
  readonly base = signal<MidiMapPresetId>('default');
  readonly pads4Start = signal(DEFAULT_PADS4_START);

  constructor(private readonly deps: MidiMapStoreDeps) {}

  private get storage(): PageStorage {
    return this.deps.storage;
  }

  /** Once, when the page loads. */
  load(): void {
    this.direct.value = readSwitch(this.storage, KEYS.direct) === true;
    const start = this.storage.read(KEYS.pads4Start);
    if (start !== null && /^\d+$/.test(start) && isPads4Start(Number(start))) this.pads4Start.value = Number(start);

    const text = this.storage.read(KEYS.map);
    if (text === null) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return;
    const map = validEntries(parsed);
    const storedPreset = this.storage.read(KEYS.preset);
    const storedBase = this.storage.read(KEYS.base);
    let preset: MidiMapPreset;
    if (isMidiMapPresetId(storedPreset) || storedPreset === 'custom') preset = storedPreset;
    else preset = sameMidiMap(map, presetMidiMap('default')) ? 'default' : 'custom';
    this.map.value = map;
    this.preset.value = preset;
    this.base.value = preset !== 'custom' ? preset : isMidiMapPresetId(storedBase) ? storedBase : 'default';
  }

  private save(): void {
    this.storage.write(KEYS.map, JSON.stringify(this.map.value));
    this.storage.write(KEYS.preset, this.preset.value);
    this.storage.write(KEYS.base, this.base.value);
    this.storage.write(KEYS.pads4Start, String(this.pads4Start.value));
  }

  targetOf(note: number): MidiTarget | undefined {
    return this.map.value[note];
  }

  /** Pads a preset filled only to complete its grid (shown dark). */
  isFillerNote(note: number, target: MidiTarget): boolean {
    return target === '8' && presetFillerNotes(this.base.value).has(note);
  }

  setMidiMapEntry(note: number, target: MidiTarget | null): void {
    const map: Record<number, MidiTarget> = { ...this.map.value };
    if (isMidiTarget(target)) map[note] = target;
    else delete map[note];
    this.map.value = map;
    this.preset.value = 'custom';
    this.save();
  }

  applyMidiMap(id: MidiMapPresetId, map: MidiMap): void {
    this.map.value = { ...map };
    this.preset.value = id;
    this.base.value = id;
    this.save();
  }

  chooseMidiMapPreset(id: string): void {
    if (!isMidiMapPresetId(id)) return;
    this.applyMidiMap(id, presetMidiMap(id, this.pads4Start.value));
    const protocol = presetLedProtocol(id);
    if (protocol) this.deps.setLedProtocol(protocol);
  }

  /** The settings menu's LED list: the controller's own preset comes with its protocol. */
  choosePresetForLedProtocol(protocol: string): void {
    this.deps.setLedProtocol(protocol);
    const id = presetForLedProtocol(protocol);
    if (id && id !== this.preset.value) this.applyMidiMap(id, presetMidiMap(id, this.pads4Start.value));
  }

  setPads4Start(n: number): void {
    if (!isPads4Start(n)) return;
    this.pads4Start.value = n;
    this.chooseMidiMapPreset('pads4');
  }

  resetMidiMap(): void {
    this.map.value = presetMidiMap('default');
    this.direct.value = false;
    this.preset.value = 'default';
    this.base.value = 'default';
    this.pads4Start.value = DEFAULT_PADS4_START;
    for (const name of Object.values(KEYS)) this.storage.remove(name);
  }

  setMidiDirect(on: boolean): void {
    this.direct.value = on;
    writeSwitch(this.storage, KEYS.direct, on);
  }
}
