// Keys pressed before the page program listens: the window shows with its
// splash before the page program has loaded, and a key pressed from that
// moment must still play once the keyboard is installed. The splash script
// records them; the keyboard takes the ones still held, and the ones tapped
// and already released lately, when it is installed.

const SLOT = '__quiravoEarlyKeys';
/** A tap older than this at the handover is not played any more. */
export const EARLY_TAP_MS = 1000;
const MAX_PRESSES = 16;

/** One press: its release when the key already came up. */
export interface EarlyPress {
  down: KeyboardEvent;
  up?: KeyboardEvent;
}

interface EarlyKeys {
  presses: EarlyPress[];
  stop: () => void;
}

type Scope = Window & { [SLOT]?: EarlyKeys };

/** Starts recording the keys pressed. */
export function recordEarlyKeys(win: Window): void {
  const scope = win as Scope;
  if (scope[SLOT]) return;
  const presses: EarlyPress[] = [];
  const down = (event: KeyboardEvent) => {
    if (event.repeat || presses.some((p) => !p.up && p.down.code === event.code)) return;
    if (presses.length === MAX_PRESSES) presses.shift();
    presses.push({ down: event });
  };
  const up = (event: KeyboardEvent) => {
    const press = presses.find((p) => !p.up && p.down.code === event.code);
    if (press) press.up = event;
  };
  win.addEventListener('keydown', down, true);
  win.addEventListener('keyup', up, true);
  scope[SLOT] = {
    presses,
    stop: () => {
      win.removeEventListener('keydown', down, true);
      win.removeEventListener('keyup', up, true);
    },
  };
}

/**
 * Stops recording and answers, in the order pressed, the keys still held and
 * the ones tapped within `EARLY_TAP_MS` of `now` (the events' time base).
 */
export function takeEarlyKeys(win: Window, now: number = performance.now()): EarlyPress[] {
  const scope = win as Scope;
  const early = scope[SLOT];
  if (!early) return [];
  early.stop();
  delete scope[SLOT];
  return early.presses.filter((p) => !p.up || now - p.down.timeStamp <= EARLY_TAP_MS);
}
