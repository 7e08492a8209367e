// Keys pressed while only the splash script listens reach the keyboard once it
// is installed, if they are still held.

import { describe, expect, it } from 'vitest';
import { recordEarlyKeys, takeEarlyKeys } from '../../src/splash/earlyKeys';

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
    expect(takeEarlyKeys(window).map((e) => e.code)).toEqual(['Digit4', 'Digit3']);
    // handed over: later keys are the keyboard's own
    key('keydown', 'Digit5');
    expect(takeEarlyKeys(window)).toEqual([]);
  });
});
