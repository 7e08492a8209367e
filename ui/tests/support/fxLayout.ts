// What is wrong with the output FX panel's layout as the page draws it: a
// control outside its strip, a strip cut off by the panel, a control that can
// be neither seen nor scrolled to, strips over each other, a number box too
// small for its text or without its label, a knob label below its strip, the
// reverb's name cut where it could be whole or cut without a title that holds
// it, the panel past the window. Runs in the page: the browser test and the
// window test (where WebKitGTK draws it) ask the same questions.

export interface FxLayout {
  faults: string[];
  /**
   * Each strip's name with its box, the box around all it holds, and how much
   * of its width and height the panel does not show, in window pixels.
   */
  strips: { name: string; top: number; bottom: number; contentTop: number; contentBottom: number; width: number; hidden: number }[];
  /** The tallest and shortest meter, in window pixels. */
  meters: { min: number; max: number };
  /** The reverb's name: the width it is shown in and the width its text needs, in window pixels. */
  reverbName?: { text: string; shown: number; needs: number };
}

const CONTROLS = '.fx-numbox, .fx-knob, .fx-knob-label, button, .fx-meter-wrap, .fx-asset';

type Box = Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom' | 'width' | 'height'>;

const inside = (inner: Box, outer: Box) =>
  inner.left >= outer.left - 1 && inner.right <= outer.right + 1 && inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;

const overlap = (a: Box, b: Box) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

const round = (v: number) => Math.round(v * 10) / 10;

/** How far a box reaches past another on each side, added up. */
const outside = (inner: Box, outer: Box) =>
  Math.max(0, outer.left - inner.left) + Math.max(0, inner.right - outer.right) + Math.max(0, outer.top - inner.top) + Math.max(0, inner.bottom - outer.bottom);

/** Client-box units per CSS pixel of an element's own sizes (offsetWidth, clientWidth, scrollWidth). */
const unitOf = (element: HTMLElement) => (element.offsetWidth > 0 ? element.getBoundingClientRect().width / element.offsetWidth : 1);

/** The part of a scrolling element that shows its content: inside its border, without its scroll bars. */
function shownPart(element: HTMLElement): Box {
  const box = element.getBoundingClientRect();
  const unit = unitOf(element);
  const left = box.left + element.clientLeft * unit;
  const top = box.top + element.clientTop * unit;
  const width = element.clientWidth * unit;
  const height = element.clientHeight * unit;
  return { left, top, width, height, right: left + width, bottom: top + height };
}

/**
 * Window pixels per unit of the panel's client boxes: Chromium gives the boxes
 * of a zoomed element in window pixels, WebKitGTK in the element's own unzoomed
 * pixels.
 */
function boxScale(panel: HTMLElement | null): number {
  if (!panel || panel.offsetWidth === 0) return 1;
  const zoom = parseFloat(panel.style.zoom || '1') || 1;
  return (panel.offsetWidth * zoom) / panel.getBoundingClientRect().width;
}

export function fxLayout(doc: Document = document): FxLayout {
  const faults: string[] = [];
  const panelElement = doc.querySelector<HTMLElement>('.fx-panel');
  const scale = boxScale(panelElement);
  const px = (v: number) => round(v * scale);
  const strips = [...doc.querySelectorAll<HTMLElement>('.fx-strip')];
  const found: FxLayout['strips'] = [];
  for (const strip of strips) {
    const box = strip.getBoundingClientRect();
    const name = strip.querySelector('.fx-strip-name')?.textContent ?? '?';
    let contentTop = box.top;
    let contentBottom = box.bottom;
    const hidden = panelElement ? outside(box, shownPart(panelElement)) : 0;
    if (px(hidden) > 1) faults.push(`${name} is cut off by the panel: ${px(hidden)} of ${px(box.width)} px hidden`);
    for (const part of strip.querySelectorAll<HTMLElement>(CONTROLS)) {
      const r = part.getBoundingClientRect();
      if (r.width <= 0) continue;
      contentTop = Math.min(contentTop, r.top);
      contentBottom = Math.max(contentBottom, r.bottom);
      if (!inside(r, box)) faults.push(`${name}: "${part.textContent?.trim()}" sticks out of its strip (${px(r.left)}..${px(r.right)} x ${px(r.top)}..${px(r.bottom)} in ${px(box.left)}..${px(box.right)} x ${px(box.top)}..${px(box.bottom)})`);
    }
    for (const other of strips) {
      if (other !== strip && overlap(box, other.getBoundingClientRect())) faults.push(`${name} overlaps ${other.querySelector('.fx-strip-name')?.textContent}`);
    }
    found.push({ name, top: px(box.top), bottom: px(box.bottom), contentTop: px(contentTop), contentBottom: px(contentBottom), width: px(box.width), hidden: px(hidden) });
  }
  if (panelElement) faults.push(...unreachable(panelElement, px));
  const reverbName = reverbNameRoom(doc, px, faults);
  // engines differ in whether boxes inside a zoomed element come back zoomed
  const zoom = Math.max(1, parseFloat(doc.querySelector<HTMLElement>('.fx-panel')?.style.zoom ?? '1') || 1);
  for (const numbox of doc.querySelectorAll<HTMLElement>('.fx-numbox')) {
    const text = numbox.textContent?.trim();
    if (numbox.scrollWidth > numbox.clientWidth + 1 || numbox.getBoundingClientRect().height > 24 * zoom) faults.push(`"${text}" does not fit its box`);
    const label = numbox.closest('.fx-numbox-field')?.querySelector('.fx-numbox-label');
    const shown = label && label.textContent?.trim() !== '' && label.getBoundingClientRect().width > 0;
    if (!shown) faults.push(`"${text}" has no visible label`);
  }
  const heights = [...doc.querySelectorAll('.fx-meter')].map((m) => m.getBoundingClientRect().height).filter((h) => h > 0);
  const panel = panelElement?.getBoundingClientRect();
  const view = doc.defaultView;
  if (panel && view && (px(panel.right) > view.innerWidth + 1 || px(panel.bottom) > view.innerHeight + 1)) faults.push(`the panel reaches ${px(panel.right)}x${px(panel.bottom)}`);
  return { faults, strips: found, meters: { min: px(Math.min(...heights)), max: px(Math.max(...heights)) }, reverbName };
}

/** Whether the point in the middle of a control shows the control itself. */
function shows(part: HTMLElement, px: (v: number) => number): boolean {
  const r = part.getBoundingClientRect();
  const hit = part.ownerDocument.elementFromPoint(px(r.left + r.width / 2), px(r.top + r.height / 2));
  return hit !== null && part.contains(hit);
}

/**
 * The controls of the strips that can be neither seen nor scrolled to: each
 * one not shown is scrolled into view and looked at again; the panel's scroll
 * is put back afterwards.
 */
function unreachable(panel: HTMLElement, px: (v: number) => number): string[] {
  const faults: string[] = [];
  const { scrollLeft, scrollTop } = panel;
  for (const strip of panel.querySelectorAll<HTMLElement>('.fx-strip')) {
    const name = strip.querySelector('.fx-strip-name')?.textContent ?? '?';
    for (const part of strip.querySelectorAll<HTMLElement>(CONTROLS)) {
      if (part.getBoundingClientRect().width <= 0 || shows(part, px)) continue;
      part.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      if (!shows(part, px)) faults.push(`${name}: "${part.textContent?.trim()}" can be neither seen nor scrolled to`);
      panel.scrollLeft = scrollLeft;
      panel.scrollTop = scrollTop;
    }
  }
  return faults;
}

/**
 * Below a zoom of 1, where a row may take two lines, a reverb name of up to
 * this many of its letters' height asks its row for the whole of itself:
 * rather than cut it, the row puts REV on a line of its own. A longer one, and
 * any at a zoom of 1 or more, is cut only to the room REV's line has.
 */
const WHOLE_NAME_EM = 10;

/**
 * The room the reverb's name is shown in against what its text needs. A fault
 * when it is cut while the strips of its line (or the name's own row of
 * buttons) leave room unused, when it is cut shorter than it may ask its row
 * for, and when a cut name gives no title holding the whole of it.
 */
function reverbNameRoom(doc: Document, px: (v: number) => number, faults: string[]): FxLayout['reverbName'] {
  const name = doc.querySelector<HTMLElement>('[data-testid="fx-asset-rev"]');
  const row = name?.closest('.fx-row');
  const strip = name?.closest('.fx-strip');
  if (!name || !row || !strip || name.offsetWidth === 0) return undefined;
  const unit = unitOf(name);
  const shown = name.clientWidth * unit;
  const needs = name.scrollWidth * unit;
  const text = name.textContent?.trim() ?? '';
  const result = { text, shown: px(shown), needs: px(needs) };
  // in its own whole pixels: a box as wide as its text, at a fraction of a
  // pixel, gives one pixel less than its text rounded up
  if (name.scrollWidth - name.clientWidth <= 1) return result;
  const line = strip.getBoundingClientRect();
  let free = slack(name.parentElement!);
  for (const body of row.querySelectorAll<HTMLElement>('.fx-strip-body')) {
    const box = body.getBoundingClientRect();
    if (box.bottom > line.top + 1 && box.top < line.bottom - 1) free += slack(body);
  }
  if (px(free) > 2) faults.push(`the reverb's name "${text}" is cut to ${px(shown)} of ${px(needs)} px while its line has ${px(free)} px free`);
  const zoom = parseFloat(doc.querySelector<HTMLElement>('.fx-panel')?.style.zoom ?? '1') || 1;
  const ask = zoom < 1 ? Math.min(name.scrollWidth, WHOLE_NAME_EM * parseFloat(getComputedStyle(name).fontSize)) : 0;
  if (name.clientWidth < ask - 1) faults.push(`the reverb's name "${text}" is cut to ${px(shown)} of ${px(needs)} px, short of the ${px(ask * unit)} px it may ask its row for`);
  if (name.title !== text) faults.push(`the reverb's name "${text}" is cut with ${name.title ? `the title "${name.title}"` : 'no title'}`);
  return result;
}

/** The width of a row of boxes that its children leave unused, in client-box units. */
function slack(box: HTMLElement): number {
  const children = [...box.children].map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0);
  const outer = box.getBoundingClientRect();
  if (children.length === 0) return outer.width;
  const left = Math.min(...children.map((r) => r.left));
  const right = Math.max(...children.map((r) => r.right));
  return Math.max(0, left - outer.left) + Math.max(0, outer.right - right);
}
