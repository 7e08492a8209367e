// The top bar's instrument picker: the current instrument's name fitted into
// its button, step arrows while the pointer is over it, drag-to-step, and the
// menu with folders and type-to-search. Also the memory question a large
// instrument asks before it loads, and the notice of a load the core could not
// make.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatBytes } from '../instruments/instrumentLoading';
import { folderName, searchInstruments, type InstrumentMenuEntry } from '../instruments/instrumentList';
import { instrumentLoader, packOffers } from '../play/playing';
import { freePlayStore as store } from '../store/store';
import { useDragToStep } from './dragToStep';
import { useMoreBelow, useOutsideClose } from './Dropdown';
import { pageScale } from '../theme/windowScale';
import { PackOfferDialogs } from './PackOffer';
import { useEscapeCloser } from './escapeCloser';
import { instrumentMenuOpen, LAYER_Z } from './pageLayers';
import { useDialogLayer, useModal } from './useModal';

export const FONT_START_PX = 17.25;
export const FONT_MIN_PX = 9;
export const FONT_STEP_PX = 0.5;
export const LINE_HEIGHT = 1.15;
const MENU_TALL_PX = 320;
const MENU_SHORT_PX = 200;
const MENU_SHORT_ROWS = 6;
/** Kept free below the rows: the menu's padding, its "more below" mark and a margin. */
const MENU_BELOW_ROWS_PX = 34;
const MENU_MIN_PX = 90;

/** The largest font size at which the text fits: at most two lines, no wider than the box. */
export function fitFontSize(fits: (px: number) => boolean): number {
  let px = FONT_START_PX;
  while (px > FONT_MIN_PX && !fits(px)) px -= FONT_STEP_PX;
  return px;
}

/** A typed key that starts or extends a search (a blank only once one is under way). */
export function searchCharacter(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>, searching: boolean): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.key.length !== 1) return null;
  if (event.key === ' ') return searching ? ' ' : null;
  return /^[\p{L}\p{N}-]$/u.test(event.key) ? event.key : null;
}

interface MenuRow {
  kind: 'entry' | 'folder' | 'back';
  key: string;
  text: string;
  entry?: InstrumentMenuEntry;
  category?: string;
  current: boolean;
}

function menuRows(list: readonly InstrumentMenuEntry[], folder: string | null, current: string): MenuRow[] {
  const entryRow = (entry: InstrumentMenuEntry): MenuRow => ({ kind: 'entry', key: entry.id, text: entry.name, entry, current: entry.id === current });
  if (folder !== null) {
    return [{ kind: 'back', key: '<back>', text: '◀ back', current: false }, ...list.filter((e) => e.category === folder).map(entryRow)];
  }
  const currentCategory = list.find((e) => e.id === current)?.category;
  const folders = [...new Set(list.filter((e) => e.category !== '').map((e) => e.category))];
  return [
    ...list.filter((e) => e.category === '').map(entryRow),
    ...folders.map((category): MenuRow => ({ kind: 'folder', key: `<folder>${category}`, text: `${folderName(category)} ▶`, category, current: category === currentCategory })),
  ];
}

function InstrumentMenu({ close }: { close: () => void }) {
  const list = instrumentLoader.menuList.value;
  const current = store.instrument.value;
  const [folder, setFolder] = useState<string | null>(null);
  const [query, setQuery] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const more = useMoreBelow(box);
  const results = query === null ? [] : searchInstruments(list, query);

  const latest = useRef({ query, results, highlight });
  latest.current = { query, results, highlight };

  useEscapeCloser(true, () => (latest.current.query !== null ? setQuery(null) : close()));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { query: q, results: found, highlight: at } = latest.current;
      const typed = searchCharacter(event, q !== null);
      if (typed !== null) {
        event.preventDefault();
        setQuery((q ?? '') + typed);
        setHighlight(0);
      } else if (q !== null && event.key === 'Backspace') {
        event.preventDefault();
        setQuery(q.length > 1 ? q.slice(0, -1) : null);
        setHighlight(0);
      } else if (q !== null && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setHighlight(Math.min(Math.max(0, at + step), Math.max(0, found.length - 1)));
      } else if (q !== null && event.key === 'Enter') {
        event.preventDefault();
        if (found[at]) instrumentLoader.chooseInstrument(found[at]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const rows = menuRows(list, folder, current);
  const shown = query === null ? rows.length : Math.max(1, results.length);
  const wanted = shown > MENU_SHORT_ROWS ? MENU_TALL_PX : MENU_SHORT_PX;
  // in a low window the rows end above its bottom, so the "more below" mark shows
  const [room, setRoom] = useState<number | null>(null);
  useLayoutEffect(() => {
    const top = box.current?.getBoundingClientRect().top;
    if (top === undefined) return;
    const scale = pageScale.value > 0 ? pageScale.value : 1;
    setRoom(Math.floor((window.innerHeight - top) / scale) - MENU_BELOW_ROWS_PX);
  }, [query !== null]);
  const height = room === null ? wanted : Math.max(MENU_MIN_PX, Math.min(wanted, room));
  useLayoutEffect(more.update, [folder, query, list, height]);

  const onRow = (row: MenuRow) => {
    if (row.kind === 'back') setFolder(null);
    else if (row.kind === 'folder') setFolder(row.category!);
    else instrumentLoader.chooseInstrument(row.entry!);
  };

  return (
    <div class="instrument-menu" data-testid="instrument-menu" style={{ width: '310px' }}>
      {query !== null && (
        <input class="picker-search-field" data-testid="picker-search-field" readOnly value={query} tabIndex={-1} aria-label="search" />
      )}
      <div class="instrument-menu-rows" ref={box} style={{ maxHeight: `${height}px` }} onScroll={more.update}>
        {query === null &&
          rows.map((row) => (
            <button type="button" key={row.key} class={`instrument-row ${row.kind}${row.current ? ' current' : ''}`} data-id={row.entry?.id} onClick={() => onRow(row)}>
              {row.text}
            </button>
          ))}
        {query !== null &&
          results.map((entry, i) => (
            <button
              type="button"
              key={entry.id}
              class={`instrument-row entry${i === highlight ? ' highlight' : ''}${entry.id === current ? ' current' : ''}`}
              data-id={entry.id}
              onPointerEnter={() => setHighlight(i)}
              onClick={() => instrumentLoader.chooseInstrument(entry)}
            >
              {entry.name}
            </button>
          ))}
        {query !== null && results.length === 0 && (
          <div class="instrument-row none" data-testid="inst-no-matches">
            no matches
          </div>
        )}
      </div>
      {more.mark}
    </div>
  );
}

export function InstrumentPicker() {
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const text = useRef<HTMLSpanElement>(null);
  const [hover, setHover] = useState(false);
  const [fontPx, setFontPx] = useState(FONT_START_PX);
  const open = instrumentMenuOpen.value;
  const name = instrumentLoader.nameOf(store.instrument.value);
  const close = () => (instrumentMenuOpen.value = false);

  useEffect(() => {
    void instrumentLoader.refreshList();
  }, []);
  useDragToStep(button, { next: () => instrumentLoader.stepInstrument(1), previous: () => instrumentLoader.stepInstrument(-1) });

  useLayoutEffect(() => {
    const fit = () => {
      const el = text.current;
      const holder = button.current;
      if (!el || !holder) return;
      setFontPx(
        fitFontSize((px) => {
          el.style.fontSize = `${px}px`;
          return el.scrollHeight <= 2 * LINE_HEIGHT * px + 1 && el.scrollWidth <= holder.clientWidth;
        }),
      );
    };
    fit();
    void document.fonts?.ready.then(fit);
  }, [name]);

  useOutsideClose(open, root, close);

  return (
    <div class="instrument-picker" ref={root} onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
      <button
        type="button"
        class="instrument-button"
        ref={button}
        aria-label="choose instrument"
        aria-expanded={open}
        onClick={() => (instrumentMenuOpen.value = !open)}
      >
        <span ref={text} class="instrument-name" style={{ fontSize: `${fontPx}px`, lineHeight: String(LINE_HEIGHT) }}>
          {name}
        </span>
      </button>
      <span class="instrument-steps" style={{ visibility: hover ? 'visible' : 'hidden' }}>
        <button type="button" aria-label="previous instrument" onClick={() => instrumentLoader.stepInstrument(-1)}>
          ▲
        </button>
        <button type="button" aria-label="next instrument" onClick={() => instrumentLoader.stepInstrument(1)}>
          ▼
        </button>
      </span>
      {open && <InstrumentMenu close={close} />}
    </div>
  );
}

function RamQuestionBox() {
  const question = instrumentLoader.ramQuestion.value!;
  useModal();
  const zIndex = useDialogLayer('dialog', () => question.answer(false));
  return (
    <div class="modal-layer" style={{ zIndex }}>
      <div class="panel ram-question" role="dialog" aria-label="memory question" data-testid="instrument-ram-question">
        <p>
          {question.name} needs {formatBytes(question.bytesAfter)} of memory once converted; {formatBytes(question.availableRamBytes)} is free.
        </p>
        <div class="panel-buttons">
          <button type="button" onClick={() => question.answer(false)}>
            keep current
          </button>
          <button type="button" onClick={() => question.answer(true)}>
            load
          </button>
        </div>
      </div>
    </div>
  );
}

/** The memory question, the failed-load notice and the pack offers, above the surface. */
export function InstrumentDialogs() {
  const notice = instrumentLoader.notice.value;
  return (
    <>
      {instrumentLoader.ramQuestion.value && <RamQuestionBox key={instrumentLoader.ramQuestion.value.id} />}
      {notice && (
        <div class="instrument-notice" style={{ zIndex: LAYER_Z.notice }} data-testid="instrument-notice" role="status">
          {notice}
          <button type="button" aria-label="close notice" onClick={() => instrumentLoader.hideNotice()}>
            ×
          </button>
        </div>
      )}
      <PackOfferDialogs offers={packOffers} />
    </>
  );
}
