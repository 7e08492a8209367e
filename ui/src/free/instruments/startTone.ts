// The start instrument's tone, kept beside the stored instrument so that the
// next start can have the core load its samples while the page program itself
// is still loading: the splash script asks for it as soon as the window may
// show, and the page's own choice of instrument then finds it loaded.
//
// Only a load that needed no memory question is kept: the splash never loads
// what the player would have been asked about, and the core asks again before
// loading when the memory has since grown short.
//
// The early load takes the notes nearest every C and G sharp of the main layer
// only: enough to play a chord at once, and little enough work that it does
// not hold back the page program beside it on a machine of two cores (a whole
// instrument's decoding there made the first sound later, not sooner). The
// page's own choice then loads the rest.

import { DEFAULT_INSTRUMENT } from '../store/defaultInstrument';
import type { PageStorage } from '../store/pageStorage';

export const START_TONE_KEY = 'startTone';
/** The core's load depth of the notes nearest every C and G sharp, main layer. */
const NEAREST_C_AND_G_SHARP = 1;

export interface StartTone {
  id: string;
  tone: number;
}

type CallCore = (command: string, args: object) => Promise<unknown>;

const isWireTone = (tone: unknown): tone is number => Number.isInteger(tone) && (tone as number) >= 0 && (tone as number) <= 0xffff;

/** Keeps the tone the instrument `id` was loaded by, or forgets it (`null`). */
export function rememberStartTone(storage: PageStorage, id: string, tone: number | null): void {
  if (!isWireTone(tone)) storage.remove(START_TONE_KEY);
  else storage.write(START_TONE_KEY, JSON.stringify({ id, tone }));
}

/** The kept tone, when it belongs to the stored instrument. */
export function readStartTone(storage: PageStorage): StartTone | null {
  const instrument = storage.read('instrument') || DEFAULT_INSTRUMENT;
  const text = storage.read(START_TONE_KEY);
  if (!text) return null;
  try {
    const kept = JSON.parse(text) as Partial<StartTone> | null;
    if (kept?.id !== instrument || !isWireTone(kept.tone)) return null;
    return { id: kept.id, tone: kept.tone };
  } catch {
    return null;
  }
}

/**
 * Asks the core to load the kept start instrument, unless it now needs the
 * memory question; answers the tone asked for, or null. Failures are quiet:
 * the page's own start loads the instrument in any case.
 */
export async function preloadStartTone(storage: PageStorage, call: CallCore): Promise<number | null> {
  const kept = readStartTone(storage);
  if (!kept) return null;
  try {
    const estimate = (await call('estimate_instrument_ram', { tone: kept.tone })) as { needsConfirm?: unknown } | null;
    if (estimate?.needsConfirm !== false) return null;
    await call('preload_instrument', { tone: kept.tone, depth: NEAREST_C_AND_G_SHARP });
    return kept.tone;
  } catch {
    return null;
  }
}
