// The page's take state, as far as playing touches it: a take is armed until its
// first note, may be looping, and may wait for its save prompt. The take controls
// themselves (start, stop, save) build on this.

import { signal } from '@preact/signals';

export class TakeState {
  /** Recording was started and no note has been played since. */
  readonly armed = signal(false);
  /** The core loops the last take. */
  readonly looping = signal(false);
  /** A take waits to be saved once playing stops. */
  readonly savePending = signal(false);
  /** The save prompt should show (set when playing is stopped with a save pending). */
  readonly savePromptOpen = signal(false);

  /** Playing was stopped outright: the loop is over and a pending save is asked for. */
  notesKilled(): void {
    this.looping.value = false;
    if (this.savePending.value) this.savePromptOpen.value = true;
  }
}
