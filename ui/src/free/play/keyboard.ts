// The computer keyboard as an instrument, and the one registry of held inputs.
//
// Keys are told apart by their physical position (`code`), not by what they
// type. Every input that holds something (a key, an on-screen shift or mod
// button, a MIDI note) is entered under an id, so that its release ends exactly
// what it started; `panic` empties the registry without releasing one by one.
//
// Linux names keys by position, so Backquote is always shift there and the key
// left of Z (IntlBackslash) always plays the step below the bass row. macOS
// swaps those two on ISO keyboards, which is why it asks whether the keyboard
// has a section key before giving Backquote its role.

import { signal } from '@preact/signals';
import type { Invoke } from '../../generated/commands';
import { RIFF_PADS, rowNote, scaleRow, type RiffPad, type RowName } from '../chords/chordModel';
import type { FreePlayStore } from '../store/freePlayStore';
import { QUIET_HOOKS, type KeyboardHooks } from './keyboardHooks';
import type { PressRecord } from './presses';
import { takeEarlyKeys } from '../../splash/earlyKeys';

/** What the keyboard needs of the playing model. */
export interface KeyboardPlayer {
  setShift(input: string, down: boolean): void;
  setMod(input: string, down?: boolean): void;
  clearModifiers(): void;
  toggleFormMode(): void;
  transposeKey(semitones: number): void;
  pressChordPad(slot: number, velocity?: number | null): PressRecord;
  pressRiffPads(pads: readonly RiffPad[], options?: { velocity?: number | null }): PressRecord;
  pressFullChord(velocity?: number | null): PressRecord;
  pressMelodyNote(note: number, bass: boolean, velocity?: number | null): PressRecord;
  releasePress(record: PressRecord | null | undefined, force?: boolean): void;
  finishAllPresses(): void;
  killAllNotes(): void;
}

export interface HeldInput {
  /** The key code or target the input stands for ("row:" + row for melody keys). */
  code: string;
  press: PressRecord | null;
  lit: readonly RiffPad[];
}

export type RiffLights = Readonly<Record<RiffPad, boolean>>;

const ALL_PADS: readonly RiffPad[] = RIFF_PADS;
const NO_LIGHTS: RiffLights = { bass: false, low: false, mid: false, high: false };

export const MELODY_ROWS: Readonly<Record<RowName, readonly string[]>> = {
  bass: ['KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period', 'Slash'],
  low: ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL', 'Semicolon', 'Quote', 'Backslash'],
  high: ['KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP', 'BracketLeft', 'BracketRight'],
};

const SHIFT_CODES = new Set(['Digit8', 'ShiftLeft', 'ShiftRight', 'IntlBackslash']);
const RIFF_KEYS: Readonly<Record<string, readonly RiffPad[]>> = {
  Space: ['bass'],
  ArrowLeft: ['low'],
  ArrowDown: ['mid'],
  ArrowRight: ['high'],
  ArrowUp: ['low', 'mid', 'high'],
};
const TARGET_CODES = new Set([
  'Digit0', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9',
  'ShiftLeft', 'ShiftRight', 'IntlBackslash', 'Minus', 'Equal', 'Space',
  'ArrowLeft', 'ArrowDown', 'ArrowRight', 'ArrowUp', 'Enter',
]);
/** Command+Digit1..4 in the on-screen order deep, wide, mid, high. */
const RANGE_SHORTCUTS: Readonly<Record<string, number>> = { Digit1: 0, Digit2: 3, Digit3: 1, Digit4: 2 };
/** Keys that leave the recording-saved dialog open. */
export const SAVED_DIALOG_IGNORED: ReadonlySet<string> = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'Fn', 'OS']);
const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file', 'image']);

/** A row key's place: the row and its index (−1: the step below the bass row). */
export interface RowKey {
  row: RowName;
  index: number;
}

function rowKeyOf(code: string): RowKey | null {
  for (const row of ['bass', 'low', 'high'] as const) {
    const index = MELODY_ROWS[row].indexOf(code);
    if (index >= 0) return { row, index };
  }
  return null;
}

/** A key typed into a text field belongs to the field. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  if (tag === 'textarea') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has(((element as HTMLInputElement).type || 'text').toLowerCase());
  return element.isContentEditable === true;
}

/** The parts of a key event the keyboard reads. */
export type KeyInput = Pick<
  KeyboardEvent,
  'code' | 'key' | 'repeat' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'target' | 'preventDefault' | 'getModifierState'
>;

export interface KeyboardDeps {
  store: FreePlayStore;
  play: KeyboardPlayer;
  hooks?: Partial<KeyboardHooks>;
  /** The IPC call function, or null outside the shell. */
  invoke?: () => Invoke | null;
  mac?: boolean;
}

export class KeyboardPlay {
  readonly heldInputs = new Map<string, HeldInput>();
  readonly riffLit = signal<RiffLights>(NO_LIGHTS);
  /** Whether the keyboard has a section key (macOS ISO keyboards give Backquote a melody role then). */
  readonly hasSectionKey = signal(false);
  readonly hooks: KeyboardHooks;
  private readonly mac: boolean;
  /** Whether the Caps Lock state must be read from the next key or click. */
  private capsUnknown = true;

  constructor(private readonly deps: KeyboardDeps) {
    this.hooks = { ...QUIET_HOOKS, ...deps.hooks };
    this.mac = deps.mac ?? false;
  }

  /** Fills in hooks once their owners exist. */
  setHooks(hooks: Partial<KeyboardHooks>): void {
    Object.assign(this.hooks, hooks);
  }

  private get store(): FreePlayStore {
    return this.deps.store;
  }

  // ---- the registry

  holdInput(id: string, code: string, press: PressRecord | null = null, lit: readonly RiffPad[] = []): void {
    this.heldInputs.set(id, { code, press, lit });
    this.recomputeLights();
  }

  releaseInput(id: string, force = false): void {
    const held = this.heldInputs.get(id);
    if (!held) return;
    this.heldInputs.delete(id);
    if (SHIFT_CODES.has(held.code) || held.code === 'Backquote') this.deps.play.setShift(id, false);
    if (held.code === 'Digit9') this.deps.play.setMod(id, false);
    this.deps.play.releasePress(held.press, force);
    this.recomputeLights();
  }

  releaseAllKeys(): void {
    for (const id of [...this.heldInputs.keys()]) {
      if (!id.startsWith('midi:')) this.releaseInput(id, true);
    }
    this.deps.play.finishAllPresses();
  }

  panic(): void {
    this.heldInputs.clear();
    this.deps.play.clearModifiers();
    this.deps.play.killAllNotes();
    this.recomputeLights();
  }

  private recomputeLights(): void {
    const lit = { ...NO_LIGHTS };
    for (const held of this.heldInputs.values()) for (const pad of held.lit) lit[pad] = true;
    const now = this.riffLit.value;
    if (ALL_PADS.some((pad) => now[pad] !== lit[pad])) this.riffLit.value = lit;
  }

  // ---- targets

  /** Plays a key-map target under an id; answers whether the code is one. */
  pressTarget(id: string, code: string, velocity?: number | null): boolean {
    if (!TARGET_CODES.has(code)) return false;
    if (this.heldInputs.has(id)) return true;
    const { play, store } = this.deps;
    if (SHIFT_CODES.has(code)) {
      play.setShift(id, true);
      this.holdInput(id, code);
    } else if (code === 'Digit9') {
      play.setMod(id, true);
      this.holdInput(id, code);
    } else if (code === 'Digit0') {
      play.toggleFormMode();
      this.holdInput(id, code);
    } else if (code === 'Minus' || code === 'Equal') {
      const step = store.shiftHeld.value ? 3 : 1;
      play.transposeKey(code === 'Minus' ? -step : step);
      this.holdInput(id, code);
    } else if (/^Digit[1-7]$/.test(code)) {
      this.holdInput(id, code, play.pressChordPad(Number(code.slice(5)), velocity), ALL_PADS);
    } else {
      const pads = code === 'Enter' ? ALL_PADS : RIFF_KEYS[code];
      const press = code === 'Enter' ? play.pressFullChord(velocity) : play.pressRiffPads(pads, { velocity });
      this.holdInput(id, code, press, press.count > 0 ? pads : []);
    }
    return true;
  }

  pressRowNote(id: string, row: RowName, index: number, velocity?: number | null): void {
    if (this.heldInputs.has(id)) return;
    const notes = scaleRow(this.store.key.value, row);
    let note: number | null;
    if (index === -1) {
      const seventh = rowNote(notes, 6);
      const eighth = rowNote(notes, 7);
      note = seventh === null || eighth === null ? null : notes[0] - (eighth - seventh);
    } else {
      note = rowNote(notes, index);
    }
    if (note === null) return;
    this.holdInput(id, `row:${row}`, this.deps.play.pressMelodyNote(note, row === 'bass', velocity));
  }

  pressShiftedChordPad(id: string, slot: number, velocity?: number | null): void {
    if (this.heldInputs.has(id)) return;
    const { play } = this.deps;
    play.setShift(id, true);
    const press = play.pressChordPad(slot, velocity);
    play.setShift(id, false);
    this.holdInput(id, `Digit${slot}`, press, ALL_PADS);
  }

  setRangeByShortcut(code: string): void {
    const range = RANGE_SHORTCUTS[code];
    if (range !== undefined) this.store.range.value = range;
  }

  async probeSectionKey(): Promise<void> {
    const invoke = this.deps.invoke?.() ?? null;
    if (!invoke) return;
    try {
      if ((await invoke('keyboard_has_section_key', {})) === true) this.hasSectionKey.value = true;
    } catch (err) {
      console.warn('[free keys] keyboard_has_section_key probe failed:', err);
    }
  }

  // ---- key roles

  private isShiftKey(code: string): boolean {
    if (code === 'Backquote') return !this.mac || !this.hasSectionKey.value;
    if (code === 'IntlBackslash') return this.mac;
    return SHIFT_CODES.has(code);
  }

  private rowKey(code: string): RowKey | null {
    if (code === 'IntlBackslash' && !this.mac) return { row: 'bass', index: -1 };
    if (code === 'Backquote' && this.mac && this.hasSectionKey.value) return { row: 'bass', index: -1 };
    return rowKeyOf(code);
  }

  private commandHeld(event: KeyInput): boolean {
    return event.metaKey || (!this.mac && event.ctrlKey);
  }

  private capsLock(event: KeyInput): boolean {
    return event.getModifierState?.('CapsLock') === true;
  }

  /**
   * Caps Lock's own events cannot be trusted for its state: X11 reports the
   * lock as it was before the key acted, so the key-up that switches it off
   * still says on. Each press toggles the pedal instead (macOS sends a key-down
   * for on and a key-up for off). Any other key or click tells the true state,
   * which is taken once at start and again after the window regains focus,
   * since the lock may change while another window has the keyboard.
   */
  private capsKey(down: boolean, event: KeyInput): void {
    const soft = this.store.softPedal;
    if (this.mac) soft.value = down && this.capsLock(event);
    else if (down && !event.repeat) soft.value = !soft.value;
  }

  private takeCapsLock(event: Pick<KeyInput, 'getModifierState'>): void {
    if (!this.capsUnknown) return;
    this.capsUnknown = false;
    this.store.softPedal.value = event.getModifierState?.('CapsLock') === true;
  }

  // ---- the handlers

  keyDown(event: KeyInput): void {
    const { code, repeat } = event;
    const { hooks, store } = this;
    if (code === 'IntlBackslash') this.hasSectionKey.value = true;
    if (code === 'CapsLock') {
      this.capsKey(true, event);
      return;
    }
    this.takeCapsLock(event);
    if (hooks.touchWarningOpen()) {
      event.preventDefault();
      if (!repeat && (code === 'Enter' || code === 'NumpadEnter')) hooks.acceptTouchWarning();
      else if (!repeat && code === 'Escape') hooks.declineTouchWarning();
      return;
    }
    if (code === 'Escape') hooks.leaveTouchMode();
    if (isTextEntry(event.target)) return;
    if (hooks.savedDialogOpen()) {
      event.preventDefault();
      if (!repeat && !SAVED_DIALOG_IGNORED.has(event.key)) hooks.closeSavedDialog();
      return;
    }
    if (hooks.savePromptOpen()) {
      event.preventDefault();
      if (!repeat && (code === 'Escape' || code === 'Backspace')) hooks.discardTake();
      return;
    }
    const command = this.commandHeld(event);
    const menusOpen = hooks.settingsOpen() || hooks.instrumentListOpen();
    if (command && !event.shiftKey && !event.altKey && code === 'Digit0') {
      event.preventDefault();
      if (!repeat && !menusOpen) hooks.toggleRecording();
      return;
    }
    if (command && !event.shiftKey && !event.altKey && code === 'Comma') {
      event.preventDefault();
      if (!repeat) hooks.openSettingsMenu();
      return;
    }
    if (menusOpen) return;
    if (command && event.shiftKey && !event.altKey && (code === 'Digit0' || code === 'Digit9')) {
      event.preventDefault();
      if (repeat) return;
      if (code === 'Digit0') hooks.toggleRecording();
      else hooks.toggleTouchMode();
      return;
    }
    if (command && !event.shiftKey && !event.altKey && code === 'Digit9') {
      event.preventDefault();
      if (!repeat) store.cycleChordTrigger();
      return;
    }
    if (command && !event.shiftKey && !event.altKey && code in RANGE_SHORTCUTS) {
      event.preventDefault();
      if (!repeat) this.setRangeByShortcut(code);
      return;
    }
    if (command) return;
    if (code === 'Tab') {
      event.preventDefault();
      if (!repeat) store.togglePadView();
      return;
    }
    if (code === 'Escape' || code === 'Backspace') {
      event.preventDefault();
      if (!repeat) this.panic();
      return;
    }
    this.playKey(event);
  }

  private playKey(event: KeyInput): void {
    const { code } = event;
    const shift = this.isShiftKey(code);
    const row = shift ? null : this.rowKey(code);
    if (!shift && !row && !TARGET_CODES.has(code)) return;
    event.preventDefault();
    if (event.repeat || this.heldInputs.has(code)) return;
    if (shift) {
      this.deps.play.setShift(code, true);
      this.holdInput(code, code);
    } else if (row) {
      this.pressRowNote(code, row.row, row.index);
    } else {
      this.pressTarget(code, code);
    }
  }

  keyUp(event: KeyInput): void {
    if (event.code === 'CapsLock') {
      this.capsKey(false, event);
      return;
    }
    this.takeCapsLock(event);
    this.releaseInput(event.code);
  }

  /** The lock may have changed while the window was away: the next key or click tells. */
  focusGained(): void {
    this.capsUnknown = true;
  }

  focusLost(): void {
    this.hooks.leaveTouchMode();
    this.releaseAllKeys();
    this.deps.play.clearModifiers();
  }

  /** Listens on the window; answers the uninstall function (which also acts as a focus loss). */
  installKeyboard(target: Window): () => void {
    const down = (event: KeyboardEvent) => this.keyDown(event);
    const up = (event: KeyboardEvent) => this.keyUp(event);
    const blur = () => this.focusLost();
    const focus = () => this.focusGained();
    const pointer = (event: PointerEvent) => this.takeCapsLock(event);
    target.addEventListener('keydown', down);
    target.addEventListener('keyup', up, true);
    target.addEventListener('blur', blur);
    target.addEventListener('focus', focus);
    target.addEventListener('pointerdown', pointer, true);
    // keys pressed since before the page listened (the window shows with its splash)
    for (const press of takeEarlyKeys(target)) {
      this.keyDown(press.down);
      if (press.up) this.keyUp(press.up);
    }
    return () => {
      target.removeEventListener('keydown', down);
      target.removeEventListener('keyup', up, true);
      target.removeEventListener('blur', blur);
      target.removeEventListener('focus', focus);
      target.removeEventListener('pointerdown', pointer, true);
      this.focusLost();
    };
  }
}
