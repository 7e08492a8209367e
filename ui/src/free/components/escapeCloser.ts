// Escape closes the topmost open overlay.
//
// One key handler on the window, installed before every other page handler and
// listening in the capture phase, so it runs first. Overlays register their close
// action while they are open; the latest one registered is closed first.

import { useLayoutEffect, useRef } from 'preact/hooks';

type Close = () => void;

const closers: Array<{ close: Close }> = [];
let installedOn: EventTarget | null = null;

function onKeyDown(event: Event): void {
  const key = event as KeyboardEvent;
  if (key.key !== 'Escape' || key.repeat) return;
  const top = closers[closers.length - 1];
  if (!top) return;
  key.preventDefault();
  key.stopImmediatePropagation();
  top.close();
}

export function installEscapeCloser(target: EventTarget = window): void {
  if (installedOn === target) return;
  installedOn?.removeEventListener('keydown', onKeyDown, true);
  target.addEventListener('keydown', onKeyDown, true);
  installedOn = target;
}

/** Registers a close action; answers the function that removes it again. */
export function pushEscapeCloser(close: Close): () => void {
  const entry = { close };
  closers.push(entry);
  return () => {
    const i = closers.indexOf(entry);
    if (i >= 0) closers.splice(i, 1);
  };
}

/**
 * While `active`, Escape calls `close` (the latest close given). Registered as a
 * layout effect: a plain effect's clean-up waits for the next paint, and an
 * Escape pressed in between would reach the overlay that has just closed.
 */
export function useEscapeCloser(active: boolean, close: Close): void {
  const latest = useRef(close);
  latest.current = close;
  useLayoutEffect(() => (active ? pushEscapeCloser(() => latest.current()) : undefined), [active]);
}
