// MIDI input as playing: every "midi-input" event from the core becomes the same
// action a computer key or an on-screen pad would start, through the MIDI map,
// or a melody press of the note itself when the map leaves it empty or direct
// play is on. A sustain pedal holds releases; Launchpad buttons that send
// controller messages act as notes; a controller that always sends one velocity
// is left to the humaniser.

import type { MidiInputEvent } from '../../generated/commands';
import type { RowName } from '../chords/chordModel';
import { matchLaunchpadModel } from '../lights/ledMessages';
import type { KeyboardPlay } from '../play/keyboard';
import type { FreePlay, PageSource, PressGroup, PressRecord } from '../play/presses';
import { clampVelocity, type Humaniser, type PadType } from '../play/velocities';
import type { FreePlayStore } from '../store/freePlayStore';
import type { MidiMapStore } from './midiMapStore';
import {
  bassTargetPlace,
  chordTargetSlot,
  melodyIndex,
  melodyTargetPlace,
  midiTargetGroup,
  placeNote,
  targetKeyCode,
} from './midiTargets';

const NOTE_OFF = 128;
const NOTE_ON = 144;
const CONTROL_CHANGE = 176;
const SUSTAIN_PEDAL = 64;

/** The page's play actions that MIDI notes drive. */
export interface MidiPlayActions {
  pressTarget(id: string, code: string, velocity?: number | null): boolean;
  pressRowNote(id: string, row: RowName, index: number, velocity?: number | null): void;
  pressShiftedChordPad(id: string, slot: number, velocity?: number | null): void;
  releaseInput(id: string): void;
  setRangeByShortcut(code: string): void;
  panic(): void;
  toggleRecording(): void;
  cycleChordTrigger(): void;
  /** A settings page, the settings menu or the instrument list is open. */
  menusOpen(): boolean;
  startPress(group: PressGroup, source: PageSource, velocities: number[]): PressRecord;
  releasePress(record: PressRecord): void;
  computeVelocities(count: number, padType: PadType, chordChanged: boolean, fixed?: number | null): number[];
  /** The current key's name. */
  key(): string;
}

/** What the LED feedback hears of MIDI input. */
export interface MidiLedInput {
  noteLedInputPort(name: string): void;
  setPadPressed(note: number, down: boolean): void;
}

export interface MidiPlayDeps {
  map: MidiMapStore;
  actions: MidiPlayActions;
  leds: MidiLedInput;
}

interface VelocityStats {
  first: number;
  varied: boolean;
  count: number;
}

/** A Launchpad's button number for a controller it sent, or null. */
export function launchpadButtonNote(controller: number, portName: string): number | null {
  const model = matchLaunchpadModel(portName);
  if (model === null) return null;
  // the MK2 sends its top row as controllers 104..111
  const b = model === 0x18 && controller >= 104 && controller <= 111 ? controller - 13 : controller;
  if (b >= 91 && b <= 99) return b;
  if (b >= 19 && b <= 89 && b % 10 === 9) return b;
  return null;
}

export class MidiPlay {
  readonly heldMidiNotes = new Set<number>();
  readonly mappedNotes = new Set<number>();
  readonly directPresses = new Map<number, PressRecord>();
  readonly pedalHeldNotes = new Set<number>();
  pedalDown = false;
  private readonly portVelocityStats = new Map<string, VelocityStats>();

  constructor(private readonly deps: MidiPlayDeps) {}

  handleMidiInput(event: MidiInputEvent | null | undefined): void {
    if (!event) return;
    const { status, note, velocity, port } = event;
    if ((status & 0xf0) === CONTROL_CHANGE) {
      this.controlChange(note, velocity, port);
      return;
    }
    if (port) this.deps.leds.noteLedInputPort(port);
    if (status === NOTE_ON && velocity > 0) this.noteOn(note, velocity, port ?? '');
    else if (status === NOTE_OFF || status === NOTE_ON) this.noteOff(note);
  }

  private controlChange(controller: number, value: number, port: string): void {
    if (controller !== SUSTAIN_PEDAL) {
      const b = launchpadButtonNote(controller, port ?? '');
      if (b === null || (value !== 0 && this.deps.map.targetOf(b) === undefined)) return;
      this.handleMidiInput({ timestamp: 0, status: value > 0 ? NOTE_ON : NOTE_OFF, note: b, velocity: value, port, channel: 0 });
      return;
    }
    const down = value >= 64;
    if (down === this.pedalDown) return;
    this.pedalDown = down;
    if (down) return;
    for (const note of this.pedalHeldNotes) if (!this.heldMidiNotes.has(note)) this.releaseMidiNote(note);
    this.pedalHeldNotes.clear();
  }

  private noteOn(note: number, velocity: number, port: string): void {
    if (this.heldMidiNotes.has(note) && this.mappedNotes.has(note)) return;
    this.heldMidiNotes.add(note);
    this.deps.leds.setPadPressed(note, true);
    if (this.pedalHeldNotes.delete(note)) this.releaseMidiNote(note);
    const v = this.midiVelocityFor(port, velocity);
    if (!this.deps.map.direct.value && this.playMappedNote(note, v)) return;
    const { actions } = this.deps;
    const earlier = this.directPresses.get(note);
    if (earlier) actions.releasePress(earlier);
    const played = clampVelocity(actions.computeVelocities(1, 'treble', false, v)[0]);
    this.directPresses.set(note, actions.startPress('melody', { kind: 'note', note }, [played]));
  }

  private noteOff(note: number): void {
    this.heldMidiNotes.delete(note);
    this.deps.leds.setPadPressed(note, false);
    const target = this.deps.map.targetOf(note);
    const fnKey = this.mappedNotes.has(note) && target !== undefined && midiTargetGroup(target) === 'fn';
    if (this.pedalDown && !fnKey) this.pedalHeldNotes.add(note);
    else this.releaseMidiNote(note);
  }

  private releaseMidiNote(note: number): void {
    if (this.mappedNotes.delete(note)) {
      this.deps.actions.releaseInput(`midi:${note}`);
      return;
    }
    const press = this.directPresses.get(note);
    if (press) this.deps.actions.releasePress(press);
    this.directPresses.delete(note);
  }

  /** Plays a note through the map; false when the map leaves it empty. */
  private playMappedNote(note: number, v: number | null): boolean {
    const target = this.deps.map.targetOf(note);
    if (target === undefined) return false;
    const { actions } = this.deps;
    const range = /^cmd([1-4])$/.exec(target);
    if (range) {
      actions.setRangeByShortcut(`Digit${range[1]}`);
      return true;
    }
    if (target === 'esc') {
      actions.panic();
      return true;
    }
    if (target === 'cmd0') {
      if (!actions.menusOpen()) actions.toggleRecording();
      return true;
    }
    if (target === 'cmd9') {
      actions.cycleChordTrigger();
      return true;
    }
    const id = `midi:${note}`;
    const key = actions.key();
    const melody = melodyIndex(target);
    const place = melody !== null ? melodyTargetPlace(melody) : bassTargetPlace(target);
    const code = targetKeyCode(target);
    if (target.startsWith('^')) actions.pressShiftedChordPad(id, chordTargetSlot(target, key).slot, v);
    else if (place) {
      if (placeNote(place, key) !== null) actions.pressRowNote(id, place.row, place.position, v);
    } else if (code) actions.pressTarget(id, code, v);
    this.mappedNotes.add(note);
    return true;
  }

  /** The note's own velocity, or null to let the humaniser choose. */
  midiVelocityFor(port: string, velocity: number): number | null {
    const v = clampVelocity(velocity);
    let stats = this.portVelocityStats.get(port);
    if (!stats) {
      stats = { first: v, varied: false, count: 0 };
      this.portVelocityStats.set(port, stats);
    }
    if (v !== stats.first) stats.varied = true;
    stats.count += 1;
    if (stats.varied) return v;
    return v === 127 || stats.count >= 3 ? null : v;
  }

  resetMidiPlay(): void {
    this.portVelocityStats.clear();
    for (const note of this.mappedNotes) this.deps.actions.releaseInput(`midi:${note}`);
    this.mappedNotes.clear();
    this.directPresses.clear();
    this.heldMidiNotes.clear();
    this.pedalHeldNotes.clear();
    this.pedalDown = false;
  }

  /**
   * Plays every "midi-input" event until the answered function is called, which
   * also forgets the play state. A failed subscription answers a function that
   * does nothing.
   */
  async subscribeMidiInput(
    listen: (handler: (payload: MidiInputEvent | null) => void) => Promise<(() => void) | null>,
  ): Promise<() => void> {
    let unlisten: (() => void) | null;
    try {
      unlisten = await listen((payload) => this.handleMidiInput(payload));
    } catch (err) {
      console.warn('[free] midi-input subscription failed:', err);
      return () => undefined;
    }
    if (!unlisten) return () => undefined;
    const stop = unlisten;
    return () => {
      stop();
      this.resetMidiPlay();
    };
  }
}

/** The page's play actions, from its keyboard, playing model, humaniser and store. */
export function pagePlayActions(parts: {
  keys: KeyboardPlay;
  play: FreePlay;
  humaniser: Humaniser;
  store: FreePlayStore;
}): MidiPlayActions {
  const { keys, play, humaniser, store } = parts;
  return {
    pressTarget: (id, code, v) => keys.pressTarget(id, code, v),
    pressRowNote: (id, row, index, v) => keys.pressRowNote(id, row, index, v),
    pressShiftedChordPad: (id, slot, v) => keys.pressShiftedChordPad(id, slot, v),
    releaseInput: (id) => keys.releaseInput(id),
    setRangeByShortcut: (code) => keys.setRangeByShortcut(code),
    panic: () => keys.panic(),
    toggleRecording: () => keys.hooks.toggleRecording(),
    cycleChordTrigger: () => store.cycleChordTrigger(),
    menusOpen: () => keys.hooks.settingsOpen() || keys.hooks.instrumentListOpen(),
    startPress: (group, source, velocities) => play.startPress(group, source, velocities),
    releasePress: (record) => play.releasePress(record),
    computeVelocities: (count, padType, chordChanged, fixed) => humaniser.computeVelocities(count, padType, chordChanged, fixed),
    key: () => store.key.value,
  };
}
