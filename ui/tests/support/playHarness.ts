// A playing model over a fresh store, instrument information, seeded velocities
// and a sender that records every command with the fake clock's time. Callers
// run under vitest's fake timers (`vi.useFakeTimers()`). Given a script, the take
// state gets a call function that answers from it and records into the same list,
// so that the order of sent and awaited commands shows.

import { vi } from 'vitest';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { FreePlay } from '../../src/free/play/presses';
import { TakeState } from '../../src/free/play/takeState';
import { Humaniser } from '../../src/free/play/velocities';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from './memoryStorage';
import { scriptedInvoke, type InvokeScript } from './scriptedInvoke';
import { seeded } from './seededRandom';

export { MemoryStorage } from './memoryStorage';

export interface SentCall {
  command: string;
  args: any;
  /** Milliseconds since the harness was made. */
  at: number;
}

export interface PlayHarness {
  store: FreePlayStore;
  info: InstrumentInfo;
  humaniser: Humaniser;
  take: TakeState;
  play: FreePlay;
  storage: MemoryStorage;
  sent: SentCall[];
  /** Moves the fake clock on, firing due timers. */
  advance(ms: number): void;
}

export function makeHarness(seed = 1, script?: InvokeScript): PlayHarness {
  vi.setSystemTime(1_700_000_000_000);
  const start = Date.now();
  const sent: SentCall[] = [];
  const storage = new MemoryStorage();
  const info = new InstrumentInfo();
  const send = (command: string, args: unknown) => sent.push({ command, args, at: Date.now() - start });
  const store = new FreePlayStore({ storage: pageStorage(() => storage), send, info });
  const humaniser = new Humaniser({ random: seeded(seed), softPedal: () => store.softPedal.value });
  const invoke = script ? scriptedInvoke(script, send) : null;
  const take = new TakeState({
    invoke: () => invoke,
    send,
    forgetPresses: () => play.forgetPresses(),
    keyName: () => store.key.value,
  });
  const play = new FreePlay({ store, send, info, humaniser, take });
  return { store, info, humaniser, take, play, storage, sent, advance: (ms) => vi.advanceTimersByTime(ms) };
}

/** A library answer that makes `id` a guitar (category chords/guitars, no type). */
export function guitarList(id: string): unknown[] {
  return [{ category: 'chords/guitars', sidecar: { id } }];
}

/** A library answer that makes `id` a high-register instrument with minimum holds. */
export function highRegisterList(id: string, low = 40, high = 250): unknown[] {
  return [{ category: 'chords/pianos', sidecar: { id, voicing: { spreadDefault: { low: 55 } }, behavior: { minHoldMsLow: low, minHoldMsHigh: high } } }];
}
