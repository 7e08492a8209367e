// The page boot: frame guard, waiting for the splash content, the fade and the
// heartbeat with its visibility reports, on fake timers.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { browserTimers, fadeSplash, frameGuard, splashTiming, startHeartbeat, waitForSplashContent } from '../../src/free/boot/freeSplash';
import { startPageProgram } from '../../src/splash/pageProgram';
import { sendSplashReadyOnce } from '../../src/splash/splashReady';

function splashDocument(contentClass = ''): void {
  document.body.innerHTML = `<div id="splash"><div id="splash-content" class="${contentClass}"></div></div><div id="app"></div>`;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('frame guard', () => {
  it('lets a top-level page boot', () => {
    expect(() => frameGuard(window)).not.toThrow();
  });

  it('replaces the body and stops inside a frame', () => {
    splashDocument();
    const framed = { top: {}, self: {}, document } as unknown as Window;
    expect(() => frameGuard(framed)).toThrow('[boot] not booting inside a frame');
    expect(document.body.textContent).toBe('page not found');
    expect(document.getElementById('app')).toBeNull();
  });

  it('counts a parent that cannot be compared as a frame', () => {
    const framed = {
      get top(): Window {
        throw new Error('blocked');
      },
      self: {},
      document,
    } as unknown as Window;
    expect(() => frameGuard(framed)).toThrow();
  });
});

describe('waiting for the splash content', () => {
  const settled = async (promise: Promise<void>) => {
    let done = false;
    void promise.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    return () => done;
  };

  it('is ready at once when the content is missing or already marked', async () => {
    document.body.innerHTML = '';
    expect((await settled(waitForSplashContent()))()).toBe(true);
    splashDocument('font-ready');
    expect((await settled(waitForSplashContent()))()).toBe(true);
  });

  it('becomes ready when "font-ready" is added', async () => {
    splashDocument();
    const done = await settled(waitForSplashContent());
    document.getElementById('splash-content')!.classList.add('other');
    await vi.advanceTimersByTimeAsync(10);
    expect(done()).toBe(false);
    document.getElementById('splash-content')!.classList.add('font-ready');
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
  });

  it('gives up waiting after 1500 ms', async () => {
    splashDocument();
    const done = await settled(waitForSplashContent());
    await vi.advanceTimersByTimeAsync(1499);
    expect(done()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done()).toBe(true);
  });
});

describe('splash fade', () => {
  it.each([
    ['500 ms ago', String(100_000 - 500), 1500],
    ['3 s ago', String(100_000 - 3000), 0],
    ['never (no start time)', undefined, 2000],
    ['not a number', 'soon', 2000],
  ])('a splash that started %s fades after %d ms and is removed 400 ms later', (_, start, wait) => {
    splashDocument();
    const splash = document.getElementById('splash')!;
    if (start !== undefined) splash.dataset.startTime = start;
    fadeSplash(document, browserTimers);
    if (wait > 0) {
      vi.advanceTimersByTime(wait - 1);
      expect(splash.classList.contains('fade-out')).toBe(false);
    }
    vi.advanceTimersByTime(wait > 0 ? 1 : 0);
    expect(splash.classList.contains('fade-out')).toBe(true);
    vi.advanceTimersByTime(399);
    expect(document.getElementById('splash')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.getElementById('splash')).toBeNull();
  });
});

describe('splash times', () => {
  // The browser test's shortening hook: only a value injected into the page's
  // scope, and only ever shorter than the real times.
  it.each([
    ['nothing injected', {}, { minShowMs: 2000, fadeMs: 400 }],
    ['both shorter', { __quiravoTestSplash: { minShowMs: 0, fadeMs: 10 } }, { minShowMs: 0, fadeMs: 10 }],
    ['only the show time', { __quiravoTestSplash: { minShowMs: 50 } }, { minShowMs: 50, fadeMs: 400 }],
    ['longer times', { __quiravoTestSplash: { minShowMs: 5000, fadeMs: 401 } }, { minShowMs: 2000, fadeMs: 400 }],
    ['not numbers', { __quiravoTestSplash: { minShowMs: '0', fadeMs: Number.NaN } }, { minShowMs: 2000, fadeMs: 400 }],
    ['negative', { __quiravoTestSplash: { minShowMs: -1, fadeMs: -400 } }, { minShowMs: 2000, fadeMs: 400 }],
    ['not an object', { __quiravoTestSplash: 0 }, { minShowMs: 2000, fadeMs: 400 }],
  ])('%s', (_, scope, timing) => {
    expect(splashTiming(scope)).toEqual(timing);
  });

  it('the page scope sets the fade when the caller gives no times', () => {
    splashDocument();
    const splash = document.getElementById('splash')!;
    splash.dataset.startTime = String(100_000);
    (globalThis as { __quiravoTestSplash?: unknown }).__quiravoTestSplash = { minShowMs: 100, fadeMs: 20 };
    try {
      fadeSplash(document, browserTimers);
    } finally {
      delete (globalThis as { __quiravoTestSplash?: unknown }).__quiravoTestSplash;
    }
    vi.advanceTimersByTime(99);
    expect(splash.classList.contains('fade-out')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(splash.classList.contains('fade-out')).toBe(true);
    vi.advanceTimersByTime(20);
    expect(document.getElementById('splash')).toBeNull();
  });
});

describe('heartbeat', () => {
  let visibility: DocumentVisibilityState;

  beforeEach(() => {
    visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  });

  it('beats every second, reports visibility with the first beat and on every change', () => {
    const reports: Array<[string, boolean]> = [];
    startHeartbeat((command, args) => reports.push([command, args.visible]), document, browserTimers);
    vi.advanceTimersByTime(999);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([
      ['ui_heartbeat', true],
      ['ui_visibility', true],
    ]);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(2000);
    expect(reports.slice(2)).toEqual([
      ['ui_visibility', false],
      ['ui_heartbeat', false],
      ['ui_heartbeat', false],
    ]);
  });
});

describe('"splash-ready" once per document', () => {
  afterEach(() => {
    delete document.documentElement.dataset.splashReady;
  });

  it('goes out from the first sender only, the splash script or the page program', () => {
    const sent: string[] = [];
    expect(sendSplashReadyOnce(document, () => sent.push('splash script'))).toBe(true);
    expect(sendSplashReadyOnce(document, () => sent.push('page program'))).toBe(false);
    expect(sent).toEqual(['splash script']);
  });

  it('counts a send that fails as sent', () => {
    expect(sendSplashReadyOnce(document, () => Promise.reject(new Error('no shell')))).toBe(true);
    const again = vi.fn();
    expect(sendSplashReadyOnce(document, again)).toBe(false);
    expect(again).not.toHaveBeenCalled();
  });
});

describe('the page program, started by the splash script', () => {
  const programScripts = () => [...document.head.querySelectorAll('script[type="module"]')] as HTMLScriptElement[];

  afterEach(() => {
    delete document.documentElement.dataset.pageProgram;
    document.head.innerHTML = '';
  });

  it('is added once per document, as the module script the document names', () => {
    document.head.innerHTML = '<meta name="quiravo-page-program" content="/assets/index-free-TEST.js" />';
    expect(startPageProgram(document)).toBe(true);
    expect(startPageProgram(document)).toBe(false);  // the fallback timer after the ready signal
    const scripts = programScripts();
    expect(scripts).toHaveLength(1);
    expect(scripts[0].getAttribute('src')).toBe('/assets/index-free-TEST.js');
    expect(scripts[0].crossOrigin).toBe('anonymous');
  });

  it('waits for a document that names no program without counting it as started', () => {
    expect(startPageProgram(document)).toBe(false);
    expect(programScripts()).toHaveLength(0);
    document.head.innerHTML = '<meta name="quiravo-page-program" content="/assets/main.js" />';
    expect(startPageProgram(document)).toBe(true);
    expect(programScripts()).toHaveLength(1);
  });
});
