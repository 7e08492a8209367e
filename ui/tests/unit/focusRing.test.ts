// The focus ring's switch: on while Tab moves the focus, off at the next
// pointer press, and untouched by the keys that play or close lists.

import { afterEach, describe, expect, it } from 'vitest';
import { installFocusRing, KEYBOARD_FOCUS_CLASS } from '../../src/free/components/focusRing';

const key = (name: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
const ringsOn = () => document.documentElement.classList.contains(KEYBOARD_FOCUS_CLASS);

describe('focus ring', () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it('only Tab turns the rings on; a pointer press turns them off', () => {
    uninstall = installFocusRing(document);
    for (const name of ['Escape', '1', 'Enter', 'a']) key(name);
    expect(ringsOn()).toBe(false);
    key('Tab');
    expect(ringsOn()).toBe(true);
    key('Escape');
    expect(ringsOn()).toBe(true);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(ringsOn()).toBe(false);
  });
});
