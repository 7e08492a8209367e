// The page program is started by the splash script once the window may show.
// Fetched and compiled from the start of the document, it held the splash's
// "splash-ready" back behind its own work; the splash stays up for its minimum
// time, which leaves the program far more than it needs to load behind it.

const PROGRAM = 'quiravo-page-program';
const MARK = 'pageProgram';

/**
 * Adds the page program's module script named by the document's
 * `<meta name="quiravo-page-program">`, once per document; answers whether
 * it was added now.
 */
export function startPageProgram(doc: Document): boolean {
  const root = doc.documentElement;
  if (root.dataset[MARK] === 'started') return false;
  const src = doc.querySelector<HTMLMetaElement>(`meta[name="${PROGRAM}"]`)?.content;
  if (!src) return false;
  root.dataset[MARK] = 'started';
  const script = doc.createElement('script');
  script.type = 'module';
  script.crossOrigin = 'anonymous';
  script.src = src;
  doc.head.appendChild(script);
  return true;
}
