// The page's playing model: what chord pads, riff pads, the full-chord key and
// melody keys do when they go down and come up. Each press gets a record and an
// id and goes to the core as `free_press`; a release ends it or lets it ring to
// the end of its own bar. The page decides sustain and velocities; the core keeps
// the press ledger, minimum holds and voices.
//
// Everything here runs on the page's one thread, driven by inputs and timers.

import { signal } from '@preact/signals';
import type { FreeAudioSender } from '../audio/freeAudio';
import {
  chordEntry,
  chordToken,
  canonicalKey,
  noteCount,
  RIFF_PADS,
  transposedKey,
  type ChordEntry,
  type ChordTokenObject,
  type RiffPad,
} from '../chords/chordModel';
import { synthPresetName, type InstrumentInfo } from '../instruments/instrumentInfo';
import type { ChordForm, FreePlayStore } from '../store/freePlayStore';
import type { TakeState } from './takeState';
import { clampVelocity, type Humaniser, type PadType } from './velocities';

export type PressGroup = 'chord' | 'melody';

export interface ChordSource {
  kind: 'chord';
  token: ChordTokenObject;
  high?: true;
  pads?: number[];
  octaveUp?: true;
}
export type PageSource = ChordSource | { kind: 'note'; note: number } | { kind: 'silent' };

export interface PressRecord {
  readonly id: number;
  readonly group: PressGroup;
  /** Notes sent: 0 for silence. */
  readonly count: number;
  /** Start, wall-clock milliseconds. */
  readonly at: number;
  held: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  readonly monoMelody: boolean;
  /** Riff presses ring on however long they are held. */
  readonly noTapHold: boolean;
  readonly note: number | null;
}

export interface PressOptions {
  mono?: 'melody' | 'bass';
  chordChange?: boolean;
  noTapHold?: boolean;
}

export interface RiffOptions {
  velocity?: number | null;
  /** The trackpad's strength, applied to every velocity. */
  velocityScale?: number | null;
  octaveUp?: boolean;
}

/** Four beats at 70 beats per minute. */
export const BAR_MS = 240000 / 70;
export const HOLD_KILLS_MS = 250;
/** A held guitar melody note further away than this keeps sounding under a new one. */
export const GUITAR_HANDOVER_SEMITONES = 2;
export const HIGH_REGISTER_CEILING = 108;

const SILENT: PageSource = { kind: 'silent' };

export interface FreePlayDeps {
  store: FreePlayStore;
  send: FreeAudioSender;
  info: InstrumentInfo;
  humaniser: Humaniser;
  take: TakeState;
  /** Wall-clock milliseconds. */
  now?: () => number;
}

interface Played {
  source: PageSource;
  velocities: number[];
}

export class FreePlay {
  /** When the last sounding press started (wall-clock ms), 0 before any. */
  readonly lastNoteAt = signal(0);
  private readonly live = new Set<PressRecord>();
  private nextId = 1;
  private lastChordIdentity: string | null = null;
  private readonly shiftInputs = new Set<string>();
  private readonly modInputs = new Set<string>();
  private padPressed = false;
  private readonly now: () => number;

  constructor(private readonly deps: FreePlayDeps) {
    this.now = deps.now ?? Date.now;
  }

  get livePresses(): ReadonlySet<PressRecord> {
    return this.live;
  }

  private get store(): FreePlayStore {
    return this.deps.store;
  }

  private synth(): boolean {
    return synthPresetName(this.store.instrument.value) !== null;
  }

  private highRegister(): boolean {
    return this.deps.info.isHighRegister(this.store.instrument.value);
  }

  // ---- keys

  setKey(name: string): void {
    this.store.key.value = canonicalKey(name);
  }

  transposeKey(semitones: number): void {
    this.store.key.value = transposedKey(this.store.key.value, semitones);
  }

  // ---- press lifecycle

  startPress(group: PressGroup, source: PageSource, velocities: number[], options: PressOptions = {}): PressRecord {
    const note = source.kind === 'note' ? source.note : null;
    const monoMelody = options.mono === 'melody';
    const handOver = monoMelody ? this.handOver(note) : null;
    if (handOver) this.finishPresses(handOver.before, handOver.immediate);

    const count = source.kind === 'silent' ? 0 : velocities.length;
    const record: PressRecord = {
      id: this.nextId++,
      group,
      count,
      at: this.now(),
      held: true,
      timer: null,
      monoMelody,
      noTapHold: options.noTapHold === true,
      note,
    };
    this.live.add(record);
    if (count > 0) {
      this.lastNoteAt.value = record.at;
      this.deps.take.armed.value = false;
    }
    this.deps.send('free_press', {
      id: record.id,
      group,
      source,
      velocities: source.kind === 'silent' ? [] : velocities,
      chordChange: options.chordChange === true,
      mono: options.mono === 'bass',
      synth: this.synth(),
      minHold: this.deps.info.minHoldFor(this.store.instrument.value),
    });
    if (handOver) this.finishPresses(handOver.after, handOver.immediate);
    return record;
  }

  /** Which monophonic melody presses a new note ends, before and after its own start. */
  private handOver(note: number | null): { before: PressRecord[]; after: PressRecord[]; immediate: boolean } {
    const cls = this.deps.info.releaseClass(this.store.instrument.value);
    let candidates = [...this.live].filter((r) => r.monoMelody);
    if (cls === 'guitar') {
      candidates = candidates.filter(
        (r) => !(r.held && r.note !== null && note !== null && Math.abs(r.note - note) > GUITAR_HANDOVER_SEMITONES),
      );
    }
    const same = (r: PressRecord) => r.note !== null && r.note === note;
    return {
      before: candidates.filter((r) => !same(r)),
      after: candidates.filter(same),
      immediate: cls !== 'release',
    };
  }

  releasePress(record: PressRecord | null | undefined, force = false): void {
    if (!record || !this.live.has(record) || !record.held) return;
    record.held = false;
    const now = this.now();
    const heldFor = now - record.at;
    const leftInBar = record.at + BAR_MS - now;
    const holdKills = this.store.holdKillsSustain.value && !record.noTapHold && heldFor >= HOLD_KILLS_MS;
    const sustainOn = record.group === 'chord' ? this.store.chordSustain.value : this.store.melodySustain.value;
    if (force || !sustainOn || leftInBar <= 0 || holdKills) {
      this.live.delete(record);
      this.deps.send('free_press_end', { id: record.id, finish: true, synth: this.synth() });
      return;
    }
    this.deps.send('free_press_end', { id: record.id, finish: false, synth: this.synth() });
    record.timer = setTimeout(() => {
      record.timer = null;
      this.finishPresses([record]);
    }, leftInBar);
  }

  finishPresses(records: Iterable<PressRecord>, immediate = false): void {
    const ids: number[] = [];
    for (const record of records) {
      cancelTimer(record);
      record.held = false;
      if (this.live.delete(record)) ids.push(record.id);
    }
    if (ids.length > 0) this.deps.send('free_press_finish', { ids, synth: this.synth(), immediate });
  }

  finishAllPresses(): void {
    this.forgetPresses();
    this.deps.send('free_press_finish_all', { synth: this.synth() });
  }

  /** Forgets every press without telling the core. */
  forgetPresses(): void {
    for (const record of this.live) cancelTimer(record);
    this.live.clear();
  }

  killAllNotes(): void {
    this.forgetPresses();
    this.deps.send('free_kill_all', {});
    this.deps.take.loopStopped();
  }

  // ---- shift, mod and the pads' forms

  setShift(input: string, down: boolean): void {
    if (down) this.shiftInputs.add(input);
    else this.shiftInputs.delete(input);
    this.store.shiftHeld.value = this.shiftInputs.size > 0;
  }

  /** A tap (down and up with no pad between) latches mod; a second tap unlatches it. */
  setMod(input: string, down = true): void {
    if (down) {
      if (this.modInputs.size === 0) this.padPressed = false;
      this.modInputs.add(input);
    } else if (this.modInputs.delete(input) && this.modInputs.size === 0 && !this.padPressed) {
      this.store.modLatched.value = !this.store.modLatched.value;
    }
    this.store.modHeld.value = this.modInputs.size > 0;
  }

  clearModifiers(): void {
    this.shiftInputs.clear();
    this.modInputs.clear();
    this.store.shiftHeld.value = false;
    this.store.modHeld.value = false;
  }

  toggleFormMode(): void {
    this.store.formMode.value = this.store.formMode.value === 'triad' ? '7th' : 'triad';
    this.store.padMods.value = this.store.padMods.value.map(() => false);
    this.store.storePadMods();
  }

  private formFor(modifierBit: boolean): ChordForm {
    if (this.store.formMode.value === 'triad') return modifierBit ? '7th' : 'triad';
    return modifierBit ? '7sus' : '7th';
  }

  /** The form the pad plays now: its modifier bit, inverted while mod is held or latched. */
  padForm(slot: number): ChordForm {
    const bit = this.store.padMods.value[slot - 1] === true;
    const modOn = this.store.modHeld.value || this.store.modLatched.value;
    return this.formFor(modOn ? !bit : bit);
  }

  loadPad(slot: number): ChordEntry {
    const { store } = this;
    if (store.modHeld.value) {
      this.padPressed = true;
      store.modLatched.value = false;
    } else if (store.modLatched.value) {
      const mods = [...store.padMods.value];
      mods[slot - 1] = !mods[slot - 1];
      store.padMods.value = mods;
      store.modLatched.value = false;
      store.storePadMods();
    }
    const loaded = { slot, shift: store.shiftHeld.value, form: this.padForm(slot) };
    const entry = chordEntry(store.key.value, slot, loaded.shift, loaded.form, store.range.value);
    store.loaded.value = loaded;
    return entry;
  }

  ensureLoadedChord(): void {
    if (this.store.loaded.value) return;
    this.store.loaded.value = { slot: 1, shift: false, form: this.formFor(this.store.padMods.value[0] === true) };
  }

  loadedChordEntry(): ChordEntry | null {
    const loaded = this.store.loaded.value;
    if (!loaded) return null;
    return chordEntry(this.store.key.value, loaded.slot, loaded.shift, loaded.form, this.store.range.value);
  }

  chordSource(): ChordSource | null {
    const loaded = this.store.loaded.value;
    if (!loaded) return null;
    const token = chordToken(this.store.key.value, loaded.slot, loaded.shift, loaded.form, this.store.range.value);
    return this.highRegister() ? { kind: 'chord', token, high: true } : { kind: 'chord', token };
  }

  // ---- play actions

  private riffSource(entry: ChordEntry, pads: readonly RiffPad[], chordChanged: boolean, options: RiffOptions): Played {
    const indexes = pads.map((pad) => RIFF_PADS.indexOf(pad));
    const count = indexes.reduce((sum, i) => sum + (entry.counts[i] ?? 0), 0);
    const base = this.chordSource();
    if (count === 0 || !base) return { source: SILENT, velocities: [] };
    const scale = options.velocityScale;
    const velocities = this.deps.humaniser
      .computeVelocities(count, riffPadType(pads), chordChanged, options.velocity)
      .map((v) => (scale !== undefined && scale !== null && scale !== 1 ? Math.min(127, Math.max(1, Math.round(v * scale))) : v))
      .map(clampVelocity);
    const source: ChordSource = { ...base, pads: indexes };
    if (options.octaveUp) source.octaveUp = true;
    return { source, velocities };
  }

  private wholeChord(entry: ChordEntry, chordChanged: boolean, velocity: number | null | undefined): number[] {
    return this.deps.humaniser.computeVelocities(noteCount(entry), 'mixed', chordChanged, velocity).map(clampVelocity);
  }

  pressChordPad(slot: number, velocity?: number | null): PressRecord {
    const entry = this.loadPad(slot);
    const loaded = this.store.loaded.value!;
    const identity = [this.store.key.value, slot, loaded.shift, loaded.form, this.store.range.value].join('|');
    const changed = identity !== this.lastChordIdentity;
    this.lastChordIdentity = identity;
    let played: Played;
    switch (this.store.chordTrigger.value) {
      case 'off':
        played = { source: SILENT, velocities: [] };
        break;
      case 'bass':
        played = this.riffSource(entry, ['bass'], changed, { velocity });
        break;
      default:
        played = { source: this.chordSource()!, velocities: this.wholeChord(entry, changed, velocity) };
    }
    return this.startPress('chord', played.source, played.velocities, { chordChange: true });
  }

  pressRiffPads(pads: readonly RiffPad[], options: RiffOptions = {}): PressRecord {
    this.ensureLoadedChord();
    const entry = this.loadedChordEntry();
    const played = entry ? this.riffSource(entry, pads, false, options) : { source: SILENT, velocities: [] };
    return this.startPress('chord', played.source, played.velocities, { noTapHold: true });
  }

  pressFullChord(velocity?: number | null): PressRecord {
    this.ensureLoadedChord();
    const entry = this.loadedChordEntry();
    const base = this.chordSource();
    if (!entry || !base) return this.startPress('chord', SILENT, []);
    const source: ChordSource = { ...base, pads: [0, 1, 2, 3] };
    return this.startPress('chord', source, this.wholeChord(entry, false, velocity));
  }

  pressMelodyNote(note: number, bass: boolean, velocity?: number | null): PressRecord {
    let sent = note;
    if (this.highRegister()) {
      sent += 12;
      while (sent > HIGH_REGISTER_CEILING) sent -= 12;
    }
    const v = clampVelocity(this.deps.humaniser.computeVelocities(1, bass ? 'bass' : 'treble', false, velocity)[0]);
    const mono = bass ? 'bass' : this.store.melodyMono.value ? 'melody' : undefined;
    return this.startPress('melody', { kind: 'note', note: sent }, [v], mono ? { mono } : {});
  }
}

function cancelTimer(record: PressRecord): void {
  if (record.timer !== null) clearTimeout(record.timer);
  record.timer = null;
}

function riffPadType(pads: readonly RiffPad[]): PadType {
  if (RIFF_PADS.every((pad) => pads.includes(pad))) return 'mixed';
  if (pads.length > 0 && pads.every((pad) => pad === 'bass')) return 'bass';
  return 'treble';
}
