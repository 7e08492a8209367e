// The colour each mapped pad should show: chord pads as their on-screen pads in
// the current key, melody notes dim, function keys white, held pads bright.

import { padColour } from '../labels/chordLabels';
import { chordTargetSlot, midiTargetGroup, type MidiMap, type MidiTarget } from '../midi/midiTargets';
import type { LedColour } from './ledMessages';

export interface LedColourInput {
  map: MidiMap;
  isFillerNote(note: number, target: MidiTarget): boolean;
  pressedNotes: ReadonlySet<number>;
  key: string;
  shiftHeld: boolean;
}

export function ledColour(note: number, target: MidiTarget, input: LedColourInput): LedColour {
  if (target === 'none' || input.isFillerNote(note, target)) return 'off';
  const group = midiTargetGroup(target);
  if (input.pressedNotes.has(note)) return group === 'fn' ? 'lit' : 'white';
  if (group === 'melody') return 'dimyellow';
  if (group === 'chord') {
    const { slot, shifted } = chordTargetSlot(target, input.key);
    return padColour(input.key, slot, shifted || input.shiftHeld);
  }
  return group === 'fn' ? 'white' : 'dimred';
}

/** Note → wanted colour for every note of the map. */
export function ledColours(input: LedColourInput): Map<number, LedColour> {
  const wanted = new Map<number, LedColour>();
  for (const [key, target] of Object.entries(input.map)) wanted.set(Number(key), ledColour(Number(key), target, input));
  return wanted;
}
