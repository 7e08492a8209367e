// Keys pressed before the page program listens: the window shows with its
// splash before the page program has loaded, and a key held down from that
// moment must still play once the keyboard is installed. The splash script
// records them; the keyboard takes the ones still held when it is installed.

const SLOT = '__quiravoEarlyKeys';

interface EarlyKeys {
  held: Map<string, KeyboardEvent>;
  stop: () => void;
}

type Scope = Window & { [SLOT]?: EarlyKeys };

/** Starts recording the keys pressed and still held. */
export function recordEarlyKeys(win: Window): void {
  const scope = win as Scope;
  if (scope[SLOT]) return;
  const held = new Map<string, KeyboardEvent>();
  const down = (event: KeyboardEvent) => {
    if (!event.repeat) held.set(event.code, event);
  };
  const up = (event: KeyboardEvent) => held.delete(event.code);
  win.addEventListener('keydown', down, true);
  win.addEventListener('keyup', up, true);
  scope[SLOT] = {
    held,
    stop: () => {
      win.removeEventListener('keydown', down, true);
      win.removeEventListener('keyup', up, true);
    },
  };
}

/** Stops recording and answers the keys still held, in the order they were pressed. */
export function takeEarlyKeys(win: Window): KeyboardEvent[] {
  const scope = win as Scope;
  const early = scope[SLOT];
  if (!early) return [];
  early.stop();
  delete scope[SLOT];
  return [...early.held.values()];
}
