// The focus ring shows only while someone moves through the page with Tab.
//
// A button clicked with the pointer keeps the focus, and both engines start
// drawing its ring as soon as any key is pressed: Escape closing its list, or a
// key that plays. The page is played with keys all the time, so the ring would
// stay lit on whatever was last clicked. The root carries a class while the
// keyboard moves the focus; the style sheet draws rings only under it.

export const KEYBOARD_FOCUS_CLASS = 'keyboard-focus';

export function installFocusRing(doc: Document): () => void {
  const root = doc.documentElement;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Tab') root.classList.add(KEYBOARD_FOCUS_CLASS);
  };
  const onPointerDown = () => root.classList.remove(KEYBOARD_FOCUS_CLASS);
  doc.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('pointerdown', onPointerDown, true);
  return () => {
    doc.removeEventListener('keydown', onKeyDown, true);
    doc.removeEventListener('pointerdown', onPointerDown, true);
    root.classList.remove(KEYBOARD_FOCUS_CLASS);
  };
}
