// The settings menu's device options: short port names, the order of the MIDI
// ports, the controller ports kept out of the output list, and the value each
// drop-down shows. Every "all" or "default" option has the value "" (the
// drop-downs compare values; the choose actions turn "" into null).

import type { DropdownOption } from '../components/Dropdown';
import type { SustainSetting } from '../store/freePlayStore';
import { productPortsFirst, resolveMidiOutput, type DeviceSettings, type MidiInputLists } from './deviceSettings';

const TRAILING_DIRECTION = /\s+(?:midi|daw)\s+(?:in|out)$/i;

/**
 * A port name without what only repeats it: a trailing "MIDI In"/"DAW Out" pair,
 * then a last word made of the other words run together (the way some drivers
 * append a model code). Nothing left gives back the name as it was.
 */
export function shortPortName(name: string): string {
  const trimmed = name.trim().replace(TRAILING_DIRECTION, '');
  const words = trimmed.split(/\s+/).filter((word) => word !== '');
  if (words.length >= 2) {
    const last = words[words.length - 1];
    const lastLower = last.toLowerCase();
    const repeats = words
      .slice(0, -1)
      .filter((word) => word.length >= 2 && lastLower.includes(word.toLowerCase())).length;
    if (last.length >= 4 && !/[()[\]{}]/.test(last) && repeats >= 2) words.pop();
  }
  const short = words.join(' ');
  return short === '' ? name : short;
}

/** Grid controllers whose pads the LED feedback drives; their ports are no place for played notes. */
export function isControllerPort(name: string): boolean {
  const lower = name.toLowerCase();
  if (lower.includes('launchpad')) return true;
  if (lower.includes('apc') && (lower.includes('control') || lower.includes('keys'))) return true;
  return lower.includes('push') && !lower.includes('control');
}

export const SYSTEM_DEFAULT_LABEL = 'system default';

export function audioOutOptions(devices: readonly string[]): DropdownOption<string>[] {
  return [
    { value: '', label: SYSTEM_DEFAULT_LABEL },
    ...devices.filter((name) => name !== '').map((name) => ({ value: name, label: name })),
  ];
}

/** The current device, else the stored one, else the system default (""). */
export function audioOutValue(current: string | null, stored: string | null): string {
  return current ?? stored ?? '';
}

export function midiInOptions(lists: MidiInputLists): DropdownOption<string>[] {
  const virtual = new Set(lists.virtual);
  const ports = productPortsFirst([...lists.real.filter((name) => !virtual.has(name)), ...lists.virtual]);
  return [
    { value: '', label: 'in: all real ports' },
    ...ports.map((name) => ({ value: name, label: `in: ${shortPortName(name)}${virtual.has(name) ? ' (virtual)' : ''}` })),
  ];
}

export function midiInValue(options: readonly DropdownOption<string>[], stored: string | null): string {
  return stored !== null && options.some((option) => option.value === stored) ? stored : '';
}

export function midiOutOptions(outputs: readonly string[]): DropdownOption<string>[] {
  const ports = productPortsFirst(outputs.filter((name) => !isControllerPort(name)));
  return [{ value: '', label: 'out: all ports' }, ...ports.map((name) => ({ value: name, label: `out: ${shortPortName(name)}` }))];
}

export function midiOutValue(options: readonly DropdownOption<string>[], stored: string | null): string {
  const ports = options.map((option) => option.value).filter((value) => value !== '');
  return resolveMidiOutput(stored, ports) ?? '';
}

export const CHANNEL_OPTIONS: readonly DropdownOption<number>[] = Array.from({ length: 16 }, (_, i) => ({ value: i + 1, label: `ch ${i + 1}` }));

/** The menu's device rows as they show after one reading of the lists. */
export interface DeviceRows {
  audioOut: DropdownOption<string>[];
  audioOutValue: string;
  midiIn: DropdownOption<string>[];
  midiInValue: string;
  midiOut: DropdownOption<string>[];
  midiOutValue: string;
  channel: number;
}

export function deviceRows(
  settings: DeviceSettings,
  lists: { audioOutputs: readonly string[]; currentAudio: string | null; midiInputs: MidiInputLists; midiOutputs: readonly string[] },
): DeviceRows {
  const midiIn = midiInOptions(lists.midiInputs);
  const midiOut = midiOutOptions(lists.midiOutputs);
  return {
    audioOut: audioOutOptions(lists.audioOutputs),
    audioOutValue: audioOutValue(lists.currentAudio, settings.audioOut),
    midiIn,
    midiInValue: midiInValue(midiIn, settings.midiIn),
    midiOut,
    midiOutValue: midiOutValue(midiOut, settings.midiOut),
    channel: settings.midiOutChannel,
  };
}

/** What the sustain check boxes show as set for the player (drawn dimmed, still usable). */
export function dimmedToggles(state: {
  auto: boolean;
  autoOverride: Readonly<Record<SustainSetting, boolean>>;
  chordSustain: boolean;
  melodySustain: boolean;
}): Record<SustainSetting, boolean> {
  const automatic = (name: SustainSetting) => state.auto && !state.autoOverride[name];
  return {
    chordSustain: automatic('chordSustain'),
    melodySustain: automatic('melodySustain'),
    melodyMono: automatic('melodyMono'),
    holdKillsSustain: automatic('holdKillsSustain') || (!state.chordSustain && !state.melodySustain),
  };
}
