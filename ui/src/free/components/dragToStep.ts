// Drag-to-step: a vertical drag on a control steps through its values,
// upward for "next", downward for "previous".

import { useEffect, useRef } from 'preact/hooks';

export const DRAG_START_PX = 6;
export const DRAG_STEP_PX = 10;

export interface StepActions {
  next: () => void;
  previous: () => void;
}

export interface PressModifiers {
  button: number;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  altGraph: boolean;
}

export const isMacPlatform = (): boolean => /Mac/i.test(globalThis.navigator?.platform ?? '');

/** A primary press, not with Ctrl-Alt, right Alt, or (on macOS) Ctrl without Command. */
export function dragPressAllowed(press: PressModifiers, mac: boolean): boolean {
  if (press.button !== 0) return false;
  if (press.ctrlKey && press.altKey) return false;
  if (press.altGraph) return false;
  if (mac && press.ctrlKey && !press.metaKey) return false;
  return true;
}

/** The step state of one drag, fed with the pointer's vertical positions. */
export class DragTracker {
  private startY = 0;
  private stepsTaken = 0;
  active = false;
  dragging = false;

  constructor(private readonly actions: StepActions) {}

  press(y: number): void {
    this.startY = y;
    this.stepsTaken = 0;
    this.active = true;
    this.dragging = false;
  }

  /** Answers true when the drag has begun (the cursor should change). */
  move(y: number): boolean {
    if (!this.active) return false;
    const up = this.startY - y;
    if (!this.dragging && Math.abs(up) < DRAG_START_PX) return false;
    this.dragging = true;
    const steps = Math.trunc(up / DRAG_STEP_PX);
    while (this.stepsTaken < steps) {
      this.stepsTaken += 1;
      this.actions.next();
    }
    while (this.stepsTaken > steps) {
      this.stepsTaken -= 1;
      this.actions.previous();
    }
    return true;
  }

  /** Answers whether the press was a drag (so its click must be swallowed). */
  release(): boolean {
    const dragged = this.dragging;
    this.active = false;
    this.dragging = false;
    return dragged;
  }
}

function swallowNextClick(element: HTMLElement): void {
  const swallow = (event: Event) => {
    event.stopPropagation();
    event.preventDefault();
  };
  element.addEventListener('click', swallow, { capture: true, once: true });
  // a drag that ends outside the element produces no click to swallow
  setTimeout(() => element.removeEventListener('click', swallow, { capture: true }), 0);
}

/** Attaches the gesture to an element; answers the function that detaches it. */
export function attachDragToStep(element: HTMLElement, actions: StepActions, mac = isMacPlatform()): () => void {
  const tracker = new DragTracker(actions);
  const down = (event: PointerEvent) => {
    const press = {
      button: event.button,
      ctrlKey: event.ctrlKey,
      altKey: event.altKey,
      metaKey: event.metaKey,
      altGraph: event.getModifierState?.('AltGraph') ?? false,
    };
    if (!dragPressAllowed(press, mac)) return;
    element.setPointerCapture?.(event.pointerId);
    tracker.press(event.clientY);
  };
  const move = (event: PointerEvent) => {
    if (tracker.move(event.clientY)) element.style.cursor = 'ns-resize';
  };
  const up = (event: PointerEvent) => {
    if (!tracker.active) return;
    element.releasePointerCapture?.(event.pointerId);
    element.style.cursor = '';
    if (tracker.release()) swallowNextClick(element);
  };
  element.addEventListener('pointerdown', down);
  element.addEventListener('pointermove', move);
  element.addEventListener('pointerup', up);
  element.addEventListener('pointercancel', up);
  return () => {
    element.removeEventListener('pointerdown', down);
    element.removeEventListener('pointermove', move);
    element.removeEventListener('pointerup', up);
    element.removeEventListener('pointercancel', up);
  };
}

/**
 * Attaches the gesture while `enabled`. The actions may be new functions on every
 * render (each step re-renders the owner): the latest ones are called, and the
 * drag in progress goes on instead of being detached by the re-render.
 */
export function useDragToStep(ref: { current: HTMLElement | null }, actions: StepActions, enabled = true): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    if (!enabled || !ref.current) return undefined;
    return attachDragToStep(ref.current, {
      next: () => latest.current.next(),
      previous: () => latest.current.previous(),
    });
  }, [enabled]);
}
