// Keys pressed while only the splash script listens reach the keyboard once it
// is installed: those still held, and those tapped lately with their release.

import { describe, expect, it } from 'vitest';
import { EARLY_TAP_MS, recordEarlyKeys, takeEarlyKeys } from '../../src/splash/earlyKeys';

const key = (type: 'keydown' | 'keyup', code: string, repeat = false) =>
  window.dispatchEvent(new KeyboardEvent(type, { code, key: code.slice(-1), repeat }));

describe('keys held before the page listens', () => {
  it('hands over the keys still held, in the order pressed, once', () => {
    recordEarlyKeys(window);
    key('keydown', 'Digit4');
    key('keydown', 'Digit3');
    key('keydown', 'Digit3', true);
    key('keydown', 'KeyQ');
    key('keyup', 'KeyQ');
    expect(takeEarlyKeys(window).map((p) => p.down.code)).toEqual(['Digit4', 'Digit3', 'KeyQ']);
    // handed over: later keys are the keyboard's own
    key('keydown', 'Digit5');
    expect(takeEarlyKeys(window)).toEqual([]);
  });

  it('hands over a tap with its release until it is too old to play', () => {
    for (const [age, expected] of [
      [0, ['Digit2']],
      [EARLY_TAP_MS, ['Digit2']],
      [EARLY_TAP_MS + 1, []],
    ] as const) {
      recordEarlyKeys(window);
      const down = new KeyboardEvent('keydown', { code: 'Digit2', key: '2' });
      window.dispatchEvent(down);
      key('keyup', 'Digit2');
      const taken = takeEarlyKeys(window, down.timeStamp + age);
      expect(taken.map((p) => p.down.code)).toEqual(expected);
      for (const p of taken) expect(p.up?.type).toBe('keyup');
    }
  });

  it('a held key is handed over however long ago it was pressed; a second press of a held key is not another', () => {
    recordEarlyKeys(window);
    const down = new KeyboardEvent('keydown', { code: 'KeyA', key: 'a' });
    window.dispatchEvent(down);
    key('keydown', 'KeyA');
    const taken = takeEarlyKeys(window, down.timeStamp + 60_000);
    expect(taken.map((p) => [p.down.code, p.up])).toEqual([['KeyA', undefined]]);
  });
});
