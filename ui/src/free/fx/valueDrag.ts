// The knob's and number box's pointer gesture: a vertical drag changes the value
// (sent on every move), Alt resets it, and a command-key click that barely moved
// is handed on (a strip bypasses itself with it) without changing the value.

import { useEffect, useRef } from 'preact/hooks';
import { isMacPlatform } from '../components/dragToStep';
import { dragValue } from './fxMath';

const CLICK_SLOP_PX = 3;

export interface ValueDragOptions {
  value: number;
  min: number;
  max: number;
  /** The value an Alt press returns to. */
  reset: number;
  disabled?: boolean;
  onChange: (value: number) => void;
  onCommandClick?: () => void;
}

interface Press {
  x: number;
  y: number;
  value: number;
  command: boolean;
  moved: boolean;
}

export const commandKeyHeld = (event: { metaKey: boolean; ctrlKey: boolean; altKey: boolean }, mac = isMacPlatform()): boolean =>
  !event.altKey && (mac ? event.metaKey : event.ctrlKey);

export function useValueDrag(options: ValueDragOptions) {
  const latest = useRef(options);
  latest.current = options;
  const press = useRef<Press | null>(null);

  const onPointerDown = (event: PointerEvent) => {
    const o = latest.current;
    if (o.disabled || event.button !== 0) return;
    event.preventDefault();
    if (event.altKey) {
      o.onChange(o.reset);
      return;
    }
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    press.current = { x: event.clientX, y: event.clientY, value: o.value, command: commandKeyHeld(event), moved: false };
  };
  const onPointerMove = (event: PointerEvent) => {
    const p = press.current;
    if (!p) return;
    const o = latest.current;
    const distance = Math.abs(event.clientX - p.x) + Math.abs(event.clientY - p.y);
    if (!p.moved && distance <= CLICK_SLOP_PX && p.command) return;
    if (distance > CLICK_SLOP_PX) p.moved = true;
    const next = dragValue(p.value, p.y, event.clientY, o.min, o.max, event.shiftKey);
    if (next !== o.value) o.onChange(next);
  };
  const onPointerUp = (event: PointerEvent) => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    (event.currentTarget as Element).releasePointerCapture?.(event.pointerId);
    if (event.type === 'pointerup' && p.command && !p.moved) latest.current.onCommandClick?.();
  };
  return { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp };
}

/** Calls `push` once when the control is created (its first value to the core). */
export function useCreationPush(push: (() => void) | undefined): void {
  useEffect(() => push?.(), []);
}
