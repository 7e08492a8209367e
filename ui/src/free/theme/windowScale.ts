// The playing layout is drawn at a fixed size and scaled to the window.

import { signal } from '@preact/signals';

export const LAYOUT_WIDTH = 910;
const FIT_WIDTH = 950;
const FIT_HEIGHT = 360;
const WINDOW_MARGIN = 20;

export function windowScale(width: number, height: number): number {
  return Math.min((width - WINDOW_MARGIN) / FIT_WIDTH, (height - WINDOW_MARGIN) / FIT_HEIGHT);
}

/** The current scale, recomputed on every resize of the window. */
export const pageScale = signal(1);

export function trackWindowScale(win: Window = window): void {
  const update = () => (pageScale.value = windowScale(win.innerWidth, win.innerHeight));
  update();
  win.addEventListener('resize', update);
}
