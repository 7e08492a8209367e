// A key event as the keyboard reads it, remembering whether it was prevented.

import type { KeyInput } from '../../src/free/play/keyboard';

export type TestKeyInput = KeyInput & { prevented: boolean };

export function keyInput(code: string, extra: Partial<KeyInput> = {}): TestKeyInput {
  const e = {
    code,
    key: extra.key ?? code,
    repeat: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    target: null,
    prevented: false,
    getModifierState: () => false,
    ...extra,
  } as TestKeyInput;
  e.preventDefault = () => void (e.prevented = true);
  return e;
}
