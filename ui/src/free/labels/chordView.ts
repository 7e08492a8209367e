// The riff pads' note names: asked of the core for the loaded chord, one request
// per chord (token and register); an answer that arrives after the player moved
// on to another chord is dropped.

import { effect, signal } from '@preact/signals';
import type { ChordView, Invoke } from '../../generated/commands';
import { chordToken } from '../chords/chordModel';
import type { InstrumentInfo } from '../instruments/instrumentInfo';
import type { FreePlayStore } from '../store/freePlayStore';

export interface ChordViewDeps {
  store: FreePlayStore;
  info: InstrumentInfo;
  /** The IPC call function, or null before the audio start. */
  invoke: () => Invoke | null;
}

/** Four lists of note names (bass, low, mid, high); anything else is no view. */
export function isChordView(answer: unknown): answer is NonNullable<ChordView> {
  return (
    Array.isArray(answer) &&
    answer.length === 4 &&
    answer.every((names) => Array.isArray(names) && names.every((name) => typeof name === 'string'))
  );
}

export class ChordViewState {
  /** The loaded chord's note names per pad (bass, low, mid, high), or null. */
  readonly chordView = signal<ChordView>(null);
  private identity: string | null = null;

  constructor(private readonly deps: ChordViewDeps) {}

  /** The identity of the current request (tests and the surface's keys). */
  get requestIdentity(): string | null {
    return this.identity;
  }

  /** Asks for the loaded chord's names unless they were asked for already; resolves when answered. */
  async refresh(): Promise<void> {
    const { store, info } = this.deps;
    const loaded = store.loaded.value;
    if (!loaded) {
      this.identity = null;
      this.chordView.value = null;
      return;
    }
    const token = chordToken(store.key.value, loaded.slot, loaded.shift, loaded.form, store.range.value);
    const high = info.isHighRegister(store.instrument.value);
    const identity = [token.key, token.chord, token.form, token.range].join('|') + (high ? '|high' : '');
    if (identity === this.identity) return;
    this.identity = identity;
    const answer = await this.ask(token, high);
    if (this.identity === identity) this.chordView.value = answer;
  }

  private async ask(token: ReturnType<typeof chordToken>, high: boolean): Promise<ChordView> {
    const invoke = this.deps.invoke();
    if (!invoke) return null;
    try {
      const answer: unknown = await invoke('free_chord_view', { token, high });
      if (answer === null || answer === undefined) return null;
      // an answer of another shape would throw while the pads draw and leave them frozen
      if (!isChordView(answer)) {
        console.warn('[free-audio] free_chord_view answered an unexpected shape:', answer);
        return null;
      }
      return answer;
    } catch (err) {
      console.warn('[free-audio] free_chord_view failed:', err);
      return null;
    }
  }

  /** Refreshes whenever the loaded chord, the key, the range or the instrument changes. */
  watch(): () => void {
    const { store } = this.deps;
    return effect(() => {
      // read what the request depends on, so that the effect follows it
      void [store.loaded.value, store.key.value, store.range.value, store.instrument.value];
      void this.refresh();
    });
  }
}
