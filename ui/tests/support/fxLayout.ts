// What is wrong with the output FX panel's layout as the page draws it: a
// control outside its strip, strips over each other, a number box too small
// for its text or without its label, a knob label below its strip, the panel
// past the window. Runs in the page: the browser test and the window test
// (where WebKitGTK draws it) ask the same questions.

export interface FxLayout {
  faults: string[];
  /** Each strip's name with its box and the box around all it holds, in window pixels. */
  strips: { name: string; top: number; bottom: number; contentTop: number; contentBottom: number }[];
  /** The tallest and shortest meter, in window pixels. */
  meters: { min: number; max: number };
}

type Box = Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom' | 'width' | 'height'>;

const inside = (inner: Box, outer: Box) =>
  inner.left >= outer.left - 1 && inner.right <= outer.right + 1 && inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;

const overlap = (a: Box, b: Box) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

const round = (v: number) => Math.round(v * 10) / 10;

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
    for (const part of strip.querySelectorAll<HTMLElement>('.fx-numbox, .fx-knob, .fx-knob-label, button, .fx-meter-wrap, .fx-asset')) {
      const r = part.getBoundingClientRect();
      if (r.width <= 0) continue;
      contentTop = Math.min(contentTop, r.top);
      contentBottom = Math.max(contentBottom, r.bottom);
      if (!inside(r, box)) faults.push(`${name}: "${part.textContent?.trim()}" sticks out of its strip (${px(r.left)}..${px(r.right)} x ${px(r.top)}..${px(r.bottom)} in ${px(box.left)}..${px(box.right)} x ${px(box.top)}..${px(box.bottom)})`);
    }
    for (const other of strips) {
      if (other !== strip && overlap(box, other.getBoundingClientRect())) faults.push(`${name} overlaps ${other.querySelector('.fx-strip-name')?.textContent}`);
    }
    found.push({ name, top: px(box.top), bottom: px(box.bottom), contentTop: px(contentTop), contentBottom: px(contentBottom) });
  }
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
  return { faults, strips: found, meters: { min: px(Math.min(...heights)), max: px(Math.max(...heights)) } };
}
