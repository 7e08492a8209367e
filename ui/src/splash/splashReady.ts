// "splash-ready" goes out once per page load. The splash script sends it as
// soon as the splash can be seen, so the window shows while the page program
// is still loading; the page program sends it only when the splash script
// could not (no shell at that moment, or a failure).

const MARK = 'splashReady';

/**
 * Sends "splash-ready" through `emit` unless this document has sent it
 * already; answers whether it was sent now. A failed send is ignored.
 */
export function sendSplashReadyOnce(doc: Document, emit: () => unknown): boolean {
  const root = doc.documentElement;
  if (root.dataset[MARK] === 'sent') return false;
  root.dataset[MARK] = 'sent';
  try {
    const sent = emit();
    if (sent instanceof Promise) sent.catch(() => undefined);
  } catch {
    // the window still shows by the native safety timer
  }
  return true;
}
