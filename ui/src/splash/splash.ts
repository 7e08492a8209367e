// Runs while the document is parsed, before the page program: notes when the
// splash began, and shows logo and lettering together once both are ready.

function logoReady(logo: HTMLImageElement | null): Promise<void> {
  if (!logo) return Promise.resolve();
  if (typeof logo.decode === 'function') {
    // a logo that cannot be decoded must not keep the lettering hidden
    return logo.decode().catch(() => undefined);
  }
  return new Promise((resolve) => {
    if (logo.complete && logo.naturalWidth > 0) {
      resolve();
      return;
    }
    logo.addEventListener('load', () => resolve(), { once: true });
    logo.addEventListener('error', () => resolve(), { once: true });
  });
}

function fontReady(): Promise<unknown> {
  const fonts = document.fonts;
  return fonts && typeof fonts.load === 'function' ? fonts.load('1em "ADLaM Display"') : Promise.resolve();
}

const splash = document.getElementById('splash');
if (splash) splash.dataset.startTime = String(Date.now());
const content = document.getElementById('splash-content');
Promise.all([fontReady(), logoReady(document.getElementById('splash-icon') as HTMLImageElement | null)]).then(
  () => content?.classList.add('font-ready'),
  () => undefined,
);
