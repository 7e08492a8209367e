// The error capture, on a fake clock: repeat folding, batch limits, message
// cuts, the session header and the window events.

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cutMessage, installCapture, renderValue, type CaptureConsole, type FrontendLogSession } from '../../src/errors/capture';

const T0 = Date.UTC(2025, 0, 31, 14, 5, 0);

interface Batch {
  lines: string[];
  session: FrontendLogSession | null;
}

let clock: number;
let timers: Array<{ at: number; run: () => void }>;
let batches: Batch[];
let sendResult: () => Promise<unknown>;

function makeCapture(target: EventTarget = new EventTarget(), con?: CaptureConsole) {
  const options = {
    target,
    console: con ?? { error: () => undefined, warn: () => undefined },
    userAgent: 'TestKit/1.0',
    now: () => clock,
    setTimer: (run: () => void, ms: number) => timers.push({ at: clock + ms, run }),
    send: (lines: string[], session: FrontendLogSession | null) => {
      batches.push({ lines, session });
      return sendResult();
    },
  };
  return installCapture(options);
}

/** Moves the fake clock forward, running due timers in order. */
function advance(ms: number) {
  const end = clock + ms;
  for (;;) {
    timers.sort((a, b) => a.at - b.at);
    const next = timers[0];
    if (!next || next.at > end) break;
    timers.shift();
    clock = next.at;
    next.run();
  }
  clock = end;
}

const iso = (ms: number) => new Date(ms).toISOString();
const allLines = () => batches.flatMap((b) => b.lines);

beforeEach(() => {
  clock = T0;
  timers = [];
  batches = [];
  sendResult = () => Promise.resolve(null);
});

describe('repeats', () => {
  it('50 warnings within 4 s give one line, then one summary once 5 s pass without it', () => {
    const capture = makeCapture();
    for (let i = 0; i < 50; i++) {
      capture.record('WARN', '[free] flaky');
      advance(80);
    }
    const lastRepeat = T0 + 49 * 80;
    expect(allLines()).toEqual([`${iso(T0)} WARN [free] flaky`]);
    advance(6000);
    expect(allLines()).toEqual([`${iso(T0)} WARN [free] flaky`, `${iso(lastRepeat)} WARN [free] flaky (repeated 49 more times)`]);
    advance(20000);
    expect(allLines()).toHaveLength(2);
    expect(timers).toHaveLength(0);
  });

  it('a warning every 3 s for a minute keeps its window open: one line and one summary', () => {
    const capture = makeCapture();
    for (let t = 0; t <= 60000; t += 3000) {
      capture.record('ERROR', 'again');
      advance(3000);
    }
    advance(10000);
    expect(allLines()).toEqual([`${iso(T0)} ERROR again`, `${iso(T0 + 60000)} ERROR again (repeated 20 more times)`]);
  });

  it('the same text at another level is another line', () => {
    const capture = makeCapture();
    capture.record('WARN', 'same');
    capture.record('ERROR', 'same');
    advance(1000);
    expect(allLines()).toEqual([`${iso(T0)} WARN same`, `${iso(T0)} ERROR same`]);
  });

  it('a line that comes back after its window is a new line, after its summary', () => {
    const capture = makeCapture();
    capture.record('WARN', 'x');
    advance(100);
    capture.record('WARN', 'x');
    advance(100);
    // the flush at +1 s has not yet closed the window; the line comes back at +5.2 s
    advance(5000);
    capture.record('WARN', 'x');
    advance(1000);
    expect(allLines()).toEqual([`${iso(T0)} WARN x`, `${iso(T0 + 100)} WARN x (repeated 1 more times)`, `${iso(T0 + 5200)} WARN x`]);
  });
});

describe('batches', () => {
  it('150 distinct errors in one second send 100 lines and the overflow note', () => {
    const capture = makeCapture();
    for (let i = 0; i < 150; i++) capture.record('ERROR', `error ${i}`);
    advance(1000);
    expect(batches).toHaveLength(1);
    const lines = batches[0].lines;
    expect(lines).toHaveLength(101);
    expect(lines[99]).toBe(`${iso(T0)} ERROR error 99`);
    expect(lines[100]).toBe(`${iso(T0 + 1000)} (dropped 50 more lines in this batch)`);
  });

  it('sends once a second at most, the first new line starting the wait', () => {
    const capture = makeCapture();
    capture.record('WARN', 'a');
    advance(400);
    capture.record('WARN', 'b');
    advance(599);
    expect(batches).toHaveLength(0);
    advance(1);
    expect(batches.map((b) => b.lines.length)).toEqual([2]);
  });

  it('the first batch carries the session, later ones null, even when the first send failed', async () => {
    sendResult = () => Promise.reject(new Error('core busy'));
    const capture = makeCapture();
    capture.record('WARN', 'one');
    advance(1000);
    sendResult = () => Promise.resolve(null);
    capture.record('WARN', 'two');
    advance(1000);
    await Promise.resolve();
    expect(batches.map((b) => b.session)).toEqual([{ ts: iso(T0 + 1000), userAgent: 'TestKit/1.0' }, null]);
  });

  it('a page hide sends what is pending at once', () => {
    const target = new EventTarget();
    const capture = makeCapture(target);
    capture.record('ERROR', 'leaving');
    target.dispatchEvent(new Event('pagehide'));
    expect(allLines()).toEqual([`${iso(T0)} ERROR leaving`]);
  });
});

describe('messages', () => {
  it('cuts a 2500-character message to 2000 and says how much was cut', () => {
    const capture = makeCapture();
    capture.record('ERROR', 'x'.repeat(2500));
    advance(1000);
    expect(allLines()).toEqual([`${iso(T0)} ERROR ${'x'.repeat(2000)}\u2026 [500 more chars]`]);
    expect(cutMessage('y'.repeat(2000))).toBe('y'.repeat(2000));
  });

  it('never cuts a surrogate pair in half', () => {
    const guitar = '\u{1F3B8}'; // two UTF-16 units
    const cases: { message: string; kept: string; cut: number }[] = [
      // the pair straddles the limit: it goes whole into the cut part
      { message: 'x'.repeat(1999) + guitar + 'tail', kept: 'x'.repeat(1999), cut: 6 },
      // the pair ends exactly at the limit: kept whole
      { message: 'x'.repeat(1998) + guitar + 'tail', kept: 'x'.repeat(1998) + guitar, cut: 4 },
      // the pair starts right after the limit: nothing of it kept
      { message: 'x'.repeat(2000) + guitar, kept: 'x'.repeat(2000), cut: 2 },
      // astral characters all the way: whole pairs only
      { message: guitar.repeat(1500), kept: guitar.repeat(1000), cut: 1000 },
      // a lone high half at the limit (no pair to keep together) is cut as usual
      { message: 'x'.repeat(1999) + '\ud83c' + 'y'.repeat(10), kept: 'x'.repeat(1999) + '\ud83c', cut: 10 },
    ];
    for (const { message, kept, cut } of cases) {
      const out = cutMessage(message);
      expect(out).toBe(`${kept}\u2026 [${cut} more chars]`);
      // no half pair made by the cut: the kept part ends with what it ended with in the message
      const last = kept.charCodeAt(kept.length - 1);
      const next = message.charCodeAt(kept.length);
      expect(last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff).toBe(false);
    }
  });

  it('a captured line with an astral character at the cut reaches the sender well formed', () => {
    const capture = makeCapture();
    capture.record('WARN', 'w'.repeat(1999) + '\u{1F3B8}' + 'end');
    advance(1000);
    const [line] = allLines();
    expect(line).toBe(`${iso(T0)} WARN ${'w'.repeat(1999)}\u2026 [5 more chars]`);
    expect(() => encodeURIComponent(line)).not.toThrow(); // throws on a lone surrogate
  });

  it('renders values', () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    const v8Style = new TypeError('bad thing');
    v8Style.stack = 'TypeError: bad thing\n    at f (page.js:1:2)';
    const webkitStyle = new Error('oops');
    webkitStyle.stack = 'f@page.js:1:2';
    const noStack = new RangeError('far');
    noStack.stack = undefined;
    expect(renderValue(v8Style)).toBe('TypeError: bad thing\n    at f (page.js:1:2)');
    expect(renderValue(webkitStyle)).toBe('Error: oops\nf@page.js:1:2');
    expect(renderValue(noStack)).toBe('RangeError: far');
    expect(renderValue('text')).toBe('text');
    expect(renderValue(undefined)).toBe('undefined');
    expect(renderValue({ a: [1, null] })).toBe('{"a":[1,null]}');
    expect(renderValue(null)).toBe('null');
    expect(renderValue(cyclic)).toBe('[object Object]');
    expect(renderValue(function named() {})).toContain('function named');
    expect(renderValue(10n)).toBe('10');
  });
});

describe('installed on a window', () => {
  it('wraps console warnings and errors, still calling the originals', () => {
    const originalWarn = vi.fn();
    const originalError = vi.fn();
    const con = { warn: originalWarn, error: originalError } as CaptureConsole;
    makeCapture(new EventTarget(), con);
    con.warn('[free-audio] set_volume failed:', 'no core');
    con.error(new Error('boom'), 7);
    advance(1000);
    expect(originalWarn).toHaveBeenCalledWith('[free-audio] set_volume failed:', 'no core');
    expect(originalError).toHaveBeenCalledTimes(1);
    const lines = allLines();
    expect(lines[0]).toBe(`${iso(T0)} WARN [free-audio] set_volume failed: no core`);
    expect(lines[1]).toMatch(/^\S+ ERROR Error: boom.* 7$/s);
  });

  it('does not capture a console call made while a value is being rendered', () => {
    const con = { warn: vi.fn(), error: vi.fn() } as CaptureConsole;
    makeCapture(new EventTarget(), con);
    const sneaky = { toJSON: () => (con.warn('inner'), 'outer') };
    con.error(sneaky);
    advance(1000);
    expect(allLines()).toEqual([`${iso(T0)} ERROR "outer"`]);
  });

  it('records uncaught errors with their place and unhandled rejections', () => {
    const target = new EventTarget();
    makeCapture(target);
    const withFile = Object.assign(new Event('error'), { error: 'not an error object', message: 'Script error', filename: 'app://main/assets/page.js', lineno: 12, colno: 5 });
    target.dispatchEvent(withFile);
    target.dispatchEvent(Object.assign(new Event('error'), { error: null, message: '' }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: { code: 3 } }));
    advance(1000);
    expect(allLines()).toEqual([
      `${iso(T0)} UNCAUGHT Script error (app://main/assets/page.js:12:5)`,
      `${iso(T0)} UNCAUGHT unknown error`,
      `${iso(T0)} REJECTION {"code":3}`,
    ]);
  });
});
