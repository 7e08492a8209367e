// The page's boot steps around the splash: the frame guard, "splash-ready", the
// splash fade and the heartbeat that the native UI watchdog lives on.

export const SPLASH_READY_FALLBACK_MS = 1500;
export const SPLASH_MIN_SHOW_MS = 2000;
export const SPLASH_FADE_MS = 400;
export const HEARTBEAT_MS = 1000;

export interface Timers {
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  setInterval: (run: () => void, ms: number) => unknown;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
};

function framed(win: Window): boolean {
  try {
    return win.top !== win.self;
  } catch {
    // a cross-origin parent cannot even be compared: that is a frame too
    return true;
  }
}

/**
 * Refuses to boot inside a frame: the body is replaced by a plain notice and the
 * boot stops with an error.
 */
export function frameGuard(win: Window = window): void {
  if (!framed(win)) return;
  const doc = win.document;
  const notice = doc.createElement('p');
  notice.textContent = 'page not found';
  Object.assign(notice.style, {
    color: '#ffed68',
    fontFamily: 'sans-serif',
    textAlign: 'center',
    marginTop: '40vh',
  });
  doc.body.replaceChildren(notice);
  throw new Error('[boot] not booting inside a frame');
}

/**
 * Resolves once the splash content is marked "font-ready", or after the fallback
 * time, whichever comes first; at once when there is nothing to wait for.
 */
export function waitForSplashContent(doc: Document = document, timers: Timers = browserTimers): Promise<void> {
  const content = doc.getElementById('splash-content');
  if (!content || content.classList.contains('font-ready')) return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const observer = new MutationObserver(() => {
      if (content.classList.contains('font-ready')) finish();
    });
    const finish = () => {
      if (done) return;
      done = true;
      observer.disconnect();
      resolve();
    };
    observer.observe(content, { attributes: true, attributeFilter: ['class'] });
    timers.setTimeout(finish, SPLASH_READY_FALLBACK_MS);
  });
}

export interface SplashTiming {
  minShowMs: number;
  fadeMs: number;
}

export const SPLASH_TIMING: SplashTiming = { minShowMs: SPLASH_MIN_SHOW_MS, fadeMs: SPLASH_FADE_MS };

/**
 * The splash's times. The page's browser test opens the page some seventy
 * times, and all but its splash case would each wait the splash out before
 * doing anything; it injects `__quiravoTestSplash` ({ minShowMs, fadeMs })
 * before the page runs to shorten them. Nothing in the application sets that
 * value, and it can only shorten the times, so the shipped page always shows
 * the splash for the full minimum and fade.
 */
export function splashTiming(scope: object = globalThis): SplashTiming {
  const asked = (scope as { __quiravoTestSplash?: unknown }).__quiravoTestSplash;
  if (typeof asked !== 'object' || asked === null) return SPLASH_TIMING;
  const shorter = (value: unknown, full: number) =>
    typeof value === 'number' && Number.isFinite(value) && value >= 0 && value < full ? value : full;
  const { minShowMs, fadeMs } = asked as Partial<Record<keyof SplashTiming, unknown>>;
  return { minShowMs: shorter(minShowMs, SPLASH_MIN_SHOW_MS), fadeMs: shorter(fadeMs, SPLASH_FADE_MS) };
}

/** Fades the splash out once it has shown for the minimum time since the document was parsed. */
export function fadeSplash(doc: Document = document, timers: Timers = browserTimers, timing: SplashTiming = splashTiming()): void {
  const splash = doc.getElementById('splash');
  if (!splash) return;
  const now = timers.now();
  const stored = Number(splash.dataset.startTime);
  const start = splash.dataset.startTime !== undefined && Number.isFinite(stored) ? stored : now;
  const wait = Math.max(0, timing.minShowMs - (now - start));
  timers.setTimeout(() => {
    splash.classList.add('fade-out');
    timers.setTimeout(() => splash.remove(), timing.fadeMs);
  }, wait);
}

export type HealthReport = (command: 'ui_heartbeat' | 'ui_visibility', args: { visible: boolean }) => void;

/** Sends a heartbeat every second, and the page's visibility first and on each change. */
export function startHeartbeat(report: HealthReport, doc: Document = document, timers: Timers = browserTimers): void {
  const visible = () => doc.visibilityState === 'visible';
  let first = true;
  timers.setInterval(() => {
    const now = visible();
    report('ui_heartbeat', { visible: now });
    if (first) {
      first = false;
      report('ui_visibility', { visible: now });
    }
  }, HEARTBEAT_MS);
  doc.addEventListener('visibilitychange', () => report('ui_visibility', { visible: visible() }));
}
