// The page's drop-down: a label with step arrows, a list that opens below (or
// above) the button, drag-to-step on the label, and Escape or an outside click
// to close. Menu rows, the credits view and the guides share it.

import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useDragToStep } from './dragToStep';
import { useEscapeCloser } from './escapeCloser';
import { LAYER_Z } from './pageLayers';

export interface DropdownOption<T> {
  value: T;
  label: string;
  /** Drawn in this colour unless it is the current option. */
  colour?: string;
  highlight?: boolean;
}

export interface DropdownProps<T> {
  options: readonly DropdownOption<T>[];
  value: T | null;
  onChange: (value: T) => void;
  wrap?: boolean;
  arrowsLeft?: boolean;
  disabled?: boolean;
  /** Called by an Alt-click instead of opening the list. */
  onAlt?: () => void;
  /** Lays the list over the whole window, away from any scaled ancestor. */
  centred?: boolean;
  testId?: string;
  className?: string;
  /** Shown on the button while no option is current. */
  placeholder?: string;
  /** Whether the arrows and a drag on the label step through the options (a picker that only chooses has neither). */
  stepping?: boolean;
  /** The button's accessible name; its label otherwise. */
  ariaLabel?: string;
}

export const ROW_PX = 30;
/** The list's padding above and below its rows (`.dropdown-list`). */
export const LIST_PAD_PX = 4;
export const LIST_MAX_PX = 360;
export const LIST_MIN_PX = 90;
const LIST_EDGE_PX = 12;
const CENTRED_EDGE_PX = 8;
const CENTRED_TOP_PX = 30;
export const HOVER_SCROLL_PX = 3;
export const HOVER_SCROLL_MS = 16;
/** The height of the "more below" mark under a list that scrolls (`.dropdown-more`). */
export const MORE_MARK_PX = 14;

/** The option `direction` steps away from the current one (null when there are none). */
export function stepOption<T>(options: readonly DropdownOption<T>[], value: T | null, direction: 1 | -1, wrap = true): T | null {
  if (options.length === 0) return null;
  const index = options.findIndex((option) => option.value === value);
  if (index < 0) return options[direction > 0 ? 0 : options.length - 1].value;
  let next = index + direction;
  if (next < 0 || next >= options.length) {
    if (!wrap) return options[index].value;
    next = (next + options.length) % options.length;
  }
  return options[next].value;
}

/** The height a list takes to show all its rows, its padding included. */
export function rowsHeight(optionCount: number): number {
  return ROW_PX * optionCount + 2 * LIST_PAD_PX;
}

export interface ListPlacement {
  above: boolean;
  maxHeight: number;
}

/** Where the list of a button opens, given the window height and the button's edges. */
export function listPlacement(windowHeight: number, buttonTop: number, buttonBottom: number, optionCount: number): ListPlacement {
  const below = windowHeight - buttonBottom;
  const needed = Math.min(rowsHeight(optionCount), LIST_MAX_PX);
  const above = below < needed && buttonTop > below;
  const room = above ? buttonTop : below;
  return { above, maxHeight: Math.min(LIST_MAX_PX, Math.max(LIST_MIN_PX, room - LIST_EDGE_PX)) };
}

/**
 * The centred variant's list box in window coordinates: below the button
 * unless the whole list only fits above, as wide as its longest label
 * (`contentWidth`) but never narrower than the button nor wider than the window.
 */
export function centredPlacement(
  windowWidth: number,
  windowHeight: number,
  button: { top: number; bottom: number; left: number; width: number },
  optionCount: number,
  contentWidth = 0,
): { top: number; left: number; width: number; maxHeight: number } {
  const belowRoom = windowHeight - button.bottom - CENTRED_EDGE_PX;
  const aboveRoom = button.top - CENTRED_TOP_PX;
  const wanted = Math.min(rowsHeight(optionCount), LIST_MAX_PX);
  const upward = belowRoom < wanted && aboveRoom > belowRoom;
  const room = upward ? aboveRoom : belowRoom;
  let maxHeight = Math.max(0, Math.min(wanted, room));
  // a list that cannot show every row has its "more below" mark under it,
  // which must fit in the room as well
  const mark = rowsHeight(optionCount) > maxHeight ? MORE_MARK_PX : 0;
  maxHeight = Math.max(0, Math.min(maxHeight, room - mark));
  const top = upward ? Math.max(CENTRED_TOP_PX, button.top - maxHeight - mark) : button.bottom;
  const width = Math.min(Math.max(button.width, Math.ceil(contentWidth)), windowWidth - 2 * CENTRED_EDGE_PX);
  const left = Math.min(Math.max(CENTRED_EDGE_PX, button.left), windowWidth - CENTRED_EDGE_PX - width);
  return { top, left, width, maxHeight };
}

/**
 * The width a list takes to show every label whole at this height, its
 * scrollbar included (the labels are drawn on one line each).
 */
function naturalWidth(list: HTMLElement, maxHeight: number): number {
  const saved = list.style.cssText;
  list.style.width = 'max-content';
  list.style.maxWidth = 'none';
  list.style.maxHeight = `${maxHeight}px`;
  // fractional: a label a tenth of a pixel too wide is already cut
  const width = list.getBoundingClientRect().width;
  list.style.cssText = saved;
  return width;
}

/** Scrolls a list while the pointer rests on its "more below" arrow. */
export function useHoverScroll(list: { current: HTMLElement | null }) {
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  const start = () => {
    stop();
    timer.current = setInterval(() => {
      if (list.current) list.current.scrollTop += HOVER_SCROLL_PX;
    }, HOVER_SCROLL_MS);
  };
  useEffect(() => stop, []);
  return { start, stop };
}

/** A scrolled list's "more below" state and its ▼ mark, which scrolls while the pointer rests on it. */
export function useMoreBelow(list: { current: HTMLElement | null }) {
  const [moreBelow, setMoreBelow] = useState(false);
  const hoverScroll = useHoverScroll(list);
  const update = () => {
    const el = list.current;
    setMoreBelow(!!el && el.scrollTop + el.clientHeight < el.scrollHeight - 1);
  };
  const mark = moreBelow ? (
    <div class="dropdown-more" aria-hidden="true" onPointerEnter={hoverScroll.start} onPointerLeave={hoverScroll.stop}>
      ▼
    </div>
  ) : null;
  return { update, mark, stopScrolling: hoverScroll.stop };
}

/** While `open`, a pointer going down outside `root` calls `close`. */
export function useOutsideClose(open: boolean, root: { current: HTMLElement | null }, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const outside = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) latest.current();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);
}

export function Dropdown<T>(props: DropdownProps<T>) {
  const { options, value, onChange, wrap = true, arrowsLeft = false, disabled = false, centred = false, stepping = true } = props;
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<ListPlacement>({ above: false, maxHeight: LIST_MAX_PX });
  const [centredBox, setCentredBox] = useState<ReturnType<typeof centredPlacement> | null>(null);
  const [moreBelow, setMoreBelow] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const hoverScroll = useHoverScroll(list);

  const current = options.find((option) => option.value === value);
  // A fast drag takes several steps before the owner redraws with the new value:
  // each step goes on from the one before.
  const stepped = useRef(value);
  stepped.current = value;
  // Every handler checks the flag too: a disabled control can still be reached
  // by an event sent straight at it, and a list may be open when it turns off.
  const step = (direction: 1 | -1) => {
    if (disabled) return;
    const from = stepped.current;
    const next = stepOption(options, from, direction, wrap);
    if (next === null || next === from) return;
    stepped.current = next;
    onChange(next);
  };
  const close = () => {
    hoverScroll.stop();
    setOpen(false);
  };

  useDragToStep(button, { next: () => step(1), previous: () => step(-1) }, !disabled && stepping);
  useEscapeCloser(open, close);

  const place = () => {
    const box = button.current?.getBoundingClientRect();
    if (!box) return;
    if (centred) {
      const { innerWidth, innerHeight } = window;
      const { maxHeight } = centredPlacement(innerWidth, innerHeight, box, options.length);
      const natural = list.current ? naturalWidth(list.current, maxHeight) : 0;
      setCentredBox(centredPlacement(innerWidth, innerHeight, box, options.length, natural));
    }
    else setPlacement(listPlacement(window.innerHeight, box.top, box.bottom, options.length));
  };

  useLayoutEffect(() => {
    if (!open) return undefined;
    place();
    if (!centred) return undefined;
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open, centred, options.length]);

  useEffect(() => {
    if (!open || centred) return undefined;
    const outside = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open, centred]);

  const updateMoreBelow = () => {
    const el = list.current;
    setMoreBelow(!!el && el.scrollTop + el.clientHeight < el.scrollHeight - 1);
  };
  useLayoutEffect(() => {
    if (open) updateMoreBelow();
  }, [open, placement, centredBox]);

  useEffect(() => {
    if (disabled && open) close();
  }, [disabled, open]);

  const onButtonClick = (event: MouseEvent) => {
    if (disabled) return;
    if (event.altKey && props.onAlt) {
      props.onAlt();
      return;
    }
    if (open) close();
    else setOpen(true);
  };

  const choose = (option: DropdownOption<T>) => {
    close();
    if (disabled) return;
    onChange(option.value);
  };

  const arrows = stepping && (
    <span class="dropdown-arrows">
      <button type="button" class="dropdown-step" aria-label="previous" disabled={disabled} onClick={() => step(-1)}>
        ▲
      </button>
      <button type="button" class="dropdown-step" aria-label="next" disabled={disabled} onClick={() => step(1)}>
        ▼
      </button>
    </span>
  );

  // the centred list's box is placed, not the list alone: its "more below" mark
  // goes with it
  const boxStyle = centred && centredBox
    ? { position: 'fixed', top: `${centredBox.top}px`, left: `${centredBox.left}px`, width: `${centredBox.width}px` }
    : undefined;
  const listStyle = { maxHeight: `${centred && centredBox ? centredBox.maxHeight : placement.maxHeight}px` };

  const listBox = open && !disabled && (
    <div class={`dropdown-list-box${placement.above && !centred ? ' above' : ''}`} style={boxStyle}>
      <ul class="dropdown-list" role="listbox" ref={list} style={listStyle} onScroll={updateMoreBelow}>
        {options.map((option) => {
          const active = option.value === value;
          return (
            <li
              key={String(option.value)}
              role="option"
              aria-selected={active}
              class={`dropdown-item${active ? ' active' : ''}${option.highlight ? ' highlight' : ''}`}
              style={!active && option.colour ? { color: option.colour } : undefined}
              onClick={() => choose(option)}
            >
              {option.label}
            </li>
          );
        })}
      </ul>
      {moreBelow && (
        <div class="dropdown-more" aria-hidden="true" onPointerEnter={hoverScroll.start} onPointerLeave={hoverScroll.stop}>
          ▼
        </div>
      )}
    </div>
  );

  return (
    <div
      ref={root}
      class={`dropdown${disabled ? ' disabled' : ''}${props.className ? ` ${props.className}` : ''}`}
      data-testid={props.testId}
      aria-disabled={disabled}
    >
      {arrowsLeft && arrows}
      <button
        type="button"
        class={`dropdown-button${current ? '' : ' placeholder'}`}
        ref={button}
        disabled={disabled}
        onClick={onButtonClick}
        aria-expanded={open && !disabled}
        aria-label={props.ariaLabel}
      >
        {current?.label ?? props.placeholder ?? ''}
      </button>
      {!arrowsLeft && arrows}
      {centred
        ? listBox &&
          createPortal(
            <div class="dropdown-backdrop" style={{ zIndex: LAYER_Z.dropdownList }} onPointerDown={(e) => e.target === e.currentTarget && close()}>
              {listBox}
            </div>,
            document.body,
          )
        : listBox}
    </div>
  );
}
