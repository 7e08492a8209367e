// What the MIDI map editor shows: note names, the preset and start-note lists,
// and one row per MIDI note, top note first.

import type { MidiMapPreset } from './midiMapStore';
import { MIDI_MAP_PRESETS } from './midiPresets';
import { isMidiTarget, MIDI_TARGET_GROUPS, midiTargetGroup, midiTargetLabel, numberRange, type MidiMap, type MidiTarget, type MidiTargetGroup } from './midiTargets';

const NOTE_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'] as const;

/** "C4" for 60, "C♯-1" for 1: octave −1 starts at note 0. */
export function midiNoteName(note: number): string {
  return `${NOTE_NAMES[note % 12]}${Math.floor(note / 12) - 1}`;
}

export function isSharpNote(note: number): boolean {
  return NOTE_NAMES[note % 12].endsWith('♯');
}

/** The background of a function cell by its target's group; "none" is a note without target. */
export const GROUP_COLOURS: Readonly<Record<MidiTargetGroup | 'none', string>> = {
  fn: '#1a3a1a',
  chord: '#3a3a1a',
  riff: '#3a1a1a',
  melody: '#1a3a3a',
  none: '#1a1a1a',
};

export interface EditorOption<T> {
  value: T;
  label: string;
}

/** The preset list: every preset, and "custom" while the map is one. */
export function presetOptions(current: MidiMapPreset): EditorOption<MidiMapPreset>[] {
  const options: EditorOption<MidiMapPreset>[] = MIDI_MAP_PRESETS.map((p) => ({ value: p.id, label: p.label }));
  if (current === 'custom') options.push({ value: 'custom', label: 'custom' });
  return options;
}

/** The 4 × 4 pads' first notes: every start whose sixteen notes fit, "C2 (36)". */
export const PADS4_START_OPTIONS: readonly EditorOption<number>[] = numberRange(0, 127 - 15).map((note) => ({
  value: note,
  label: `${midiNoteName(note)} (${note})`,
}));

/** The four pickers of a note without target, each with its group's name first. */
export const TARGET_PICKERS: readonly { group: MidiTargetGroup; name: string; options: readonly EditorOption<MidiTarget>[] }[] = MIDI_TARGET_GROUPS.map(
  ({ group, name, targets }) => ({ group, name, options: targets.map((t) => ({ value: t, label: midiTargetLabel(t) })) }),
);

export interface EditorRow {
  note: number;
  name: string;
  sharp: boolean;
  /** null: the note has no target. */
  target: MidiTarget | null;
  label: string;
  colour: string;
}

export function editorRows(map: MidiMap): EditorRow[] {
  return numberRange(0, 127)
    .reverse()
    .map((note) => {
      const value = map[note];
      const target = isMidiTarget(value) ? value : null;
      return {
        note,
        name: midiNoteName(note),
        sharp: isSharpNote(note),
        target,
        label: target === null ? '' : midiTargetLabel(target),
        colour: GROUP_COLOURS[target === null ? 'none' : midiTargetGroup(target)],
      };
    });
}
