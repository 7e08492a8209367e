// Escape closes the topmost open overlay.
//
// One key handler on the window, installed before every other page handler and
// listening in the capture phase, so it runs first. Overlays register their close
// action while they are open; the latest one registered is closed first. Dialogs
// register with their z-index and lie over every page layer, so the topmost
// dialog closes before any overlay, whenever each was opened: the update offer
// comes up by itself and must not leave Escape to the menu under it.

import { useLayoutEffect, useRef } from 'preact/hooks';

type Close = () => void;

interface Closer {
  close: Close;
  /** A dialog's z-index, read when Escape comes; page overlays have none. */
  z?: () => number;
}

const closers: Closer[] = [];

function topCloser(): Closer | undefined {
  let top: Closer | undefined;
  let topZ = -Infinity;
  for (const closer of closers) {
    const z = closer.z ? closer.z() : -Infinity;
    if (!top || z >= topZ) {
      top = closer;
      topZ = z;
    }
  }
  return top;
}
let installedOn: EventTarget | null = null;

function onKeyDown(event: Event): void {
  const key = event as KeyboardEvent;
  if (key.key !== 'Escape' || key.repeat) return;
  const top = topCloser();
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

/**
 * Registers a close action (a dialog's with its z-index); answers the function
 * that removes it again.
 */
export function pushEscapeCloser(close: Close, z?: () => number): () => void {
  const entry: Closer = { close, z };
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
