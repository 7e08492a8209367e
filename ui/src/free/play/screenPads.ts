// The on-screen buttons as an instrument: they act on pointer-down, and a
// pointer-up anywhere in the window ends what that pointer holds. Mouse events
// stand in where pointer events do not come: a mouse-down close after a pointer
// event is its echo and is ignored, and a mouse-up long after the last pointer
// event ends every on-screen hold, whoever started it.

import { signal } from '@preact/signals';
import type { RiffPad } from '../chords/chordModel';
import type { FreePlayStore } from '../store/freePlayStore';
import type { KeyboardPlay, KeyboardPlayer } from './keyboard';
import type { PressRecord } from './presses';
import type { TakeState } from './takeState';

export const MOUSE_FALLBACK_MS = 1000;

export type FunctionButton = 'F1' | 'F2' | 'F3' | 'F4' | 'F5' | 'F6' | 'F7';

/** The pointer an on-screen hold came from; null (a mouse fallback) matches any. */
type PointerId = number | null;

interface Hold {
  pointer: PointerId;
  press: PressRecord | null;
}

export interface ScreenPadsDeps {
  store: FreePlayStore;
  play: KeyboardPlayer;
  keys: KeyboardPlay;
  take: TakeState;
  toggleSettingsMenu: () => void;
  now?: () => number;
}

export class ScreenPads {
  /** The riff pad the pointer holds down, if any. */
  readonly heldRiffPad = signal<RiffPad | null>(null);
  private shiftHold: Hold | null = null;
  private modHold: Hold | null = null;
  private chordHold: Hold | null = null;
  private riffHold: Hold | null = null;
  private lastPointerAt = -Infinity;
  private readonly now: () => number;

  constructor(private readonly deps: ScreenPadsDeps) {
    this.now = deps.now ?? Date.now;
  }

  /** Notes the time of a pointer event, so that the mouse events after it are known as echoes. */
  pointerSeen(): void {
    this.lastPointerAt = this.now();
  }

  /** A mouse-down on a button: answers whether it should act (no pointer event came just before). */
  mouseDownActs(): boolean {
    return this.now() - this.lastPointerAt >= MOUSE_FALLBACK_MS;
  }

  pressFunction(button: FunctionButton, pointer: PointerId): void {
    const { store, play, keys, take } = this.deps;
    const step = store.shiftHeld.value ? 3 : 1;
    switch (button) {
      case 'F1':
        play.transposeKey(-step);
        break;
      case 'F2':
        play.transposeKey(step);
        break;
      case 'F3':
        play.setShift('F3', true);
        this.shiftHold = { pointer, press: null };
        break;
      case 'F4':
        play.setMod('F4', true);
        this.modHold = { pointer, press: null };
        break;
      case 'F5':
        play.toggleFormMode();
        break;
      case 'F6':
        if (store.shiftHeld.value) keys.hooks.toggleTouchMode({ viaClick: true });
        else store.cycleChordTrigger();
        break;
      case 'F7': {
        const recording = keys.hooks.recording();
        if (take.looping.value && !recording) keys.hooks.stopLoop();
        else if (store.shiftHeld.value || recording) keys.hooks.toggleRecording();
        else this.deps.toggleSettingsMenu();
        break;
      }
    }
  }

  pressChordPad(slot: number, pointer: PointerId): void {
    if (this.chordHold) this.deps.play.releasePress(this.chordHold.press);
    this.chordHold = { pointer, press: this.deps.play.pressChordPad(slot) };
  }

  pressRiffPad(pad: RiffPad, pointer: PointerId): void {
    if (this.riffHold) this.deps.play.releasePress(this.riffHold.press);
    this.riffHold = { pointer, press: this.deps.play.pressRiffPads([pad]) };
    this.heldRiffPad.value = pad;
  }

  setRange(range: number): void {
    this.deps.store.range.value = range;
  }

  /** A pointer went up or was cancelled anywhere: end what it holds. */
  pointerUp(pointer: number): void {
    this.pointerSeen();
    this.releaseMatching((hold) => hold.pointer === null || hold.pointer === pointer);
  }

  /** A mouse went up: long after the last pointer event it ends every hold. */
  mouseUp(): void {
    if (this.now() - this.lastPointerAt > MOUSE_FALLBACK_MS) this.releaseMatching(() => true);
  }

  private releaseMatching(matches: (hold: Hold) => boolean): void {
    const { play } = this.deps;
    if (this.shiftHold && matches(this.shiftHold)) {
      this.shiftHold = null;
      play.setShift('F3', false);
    }
    if (this.modHold && matches(this.modHold)) {
      this.modHold = null;
      play.setMod('F4', false);
    }
    if (this.chordHold && matches(this.chordHold)) {
      play.releasePress(this.chordHold.press);
      this.chordHold = null;
    }
    if (this.riffHold && matches(this.riffHold)) {
      play.releasePress(this.riffHold.press);
      this.riffHold = null;
      this.heldRiffPad.value = null;
    }
  }

  /** Listens for the ends of holds on the window; answers the uninstall function. */
  install(target: Window): () => void {
    const up = (event: PointerEvent) => this.pointerUp(event.pointerId);
    const mouseUp = () => this.mouseUp();
    target.addEventListener('pointerup', up, true);
    target.addEventListener('pointercancel', up, true);
    target.addEventListener('mouseup', mouseUp, true);
    return () => {
      target.removeEventListener('pointerup', up, true);
      target.removeEventListener('pointercancel', up, true);
      target.removeEventListener('mouseup', mouseUp, true);
    };
  }
}
