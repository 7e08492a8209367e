// Runs while the document is parsed, before the page program: notes when the
// splash began, shows logo and lettering together once both are ready, and
// then tells the shell that the window may show ("splash-ready"), has the core
// load the start instrument it played last time, and starts the page program,
// or does these after the fallback time when the splash takes too long.

import { SPLASH_READY_FALLBACK_MS } from '../free/boot/freeSplash';
import { preloadStartTone } from '../free/instruments/startTone';
import { pageStorage } from '../free/store/pageStorage';
import { findBridge } from '../ipc/bridge';
import { recordEarlyKeys } from './earlyKeys';
import { startPageProgram } from './pageProgram';
import { sendSplashReadyOnce } from './splashReady';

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

function framed(): boolean {
  try {
    return window.top !== window.self;
  } catch {
    return true;
  }
}

// The window is shown on this signal: the splash is all it needs to show, so
// the signal does not wait for the page program to load.
function signalReady(): void {
  const bridge = findBridge(window);
  if (!bridge?.emit || framed()) return;
  const emit = bridge.emit;
  if (sendSplashReadyOnce(document, () => emit('splash-ready', null))) {
    // the page program has yet to load; the instrument's first samples need not wait for it
    void preloadStartTone(pageStorage(), (command, args) => bridge.invoke(command, args));
  }
}

function signalReadyAndStart(): void {
  try {
    signalReady();
  } finally {
    startPageProgram(document);
  }
}

recordEarlyKeys(window);
const splash = document.getElementById('splash');
if (splash) splash.dataset.startTime = String(Date.now());
const content = document.getElementById('splash-content');
Promise.all([fontReady(), logoReady(document.getElementById('splash-icon') as HTMLImageElement | null)]).then(
  () => {
    content?.classList.add('font-ready');
    signalReadyAndStart();
  },
  () => startPageProgram(document),
);
setTimeout(signalReadyAndStart, SPLASH_READY_FALLBACK_MS);
