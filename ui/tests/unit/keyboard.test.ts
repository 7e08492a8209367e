// The keyboard and the on-screen buttons over the real playing model with a
// recording sender: the order of the key-down steps (dialogs, menus, command
// shortcuts, panic), the held-input registry with its MIDI ids, the section-key
// roles of both platforms, and the pointer rules with the mouse fallback.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KeyboardPlay, isTextEntry, type KeyInput } from '../../src/free/play/keyboard';
import type { KeyboardHooks } from '../../src/free/play/keyboardHooks';
import { MOUSE_FALLBACK_MS, ScreenPads } from '../../src/free/play/screenPads';
import { recordEarlyKeys } from '../../src/splash/earlyKeys';
import type { Invoke } from '../../src/generated/commands';
import { installFreeAudioInvoke } from '../../src/free/audio/freeAudio';
import { dawSetupOpen, fxPanelOpen, instrumentMenuOpen, menuOpen, midiMapEditorOpen } from '../../src/free/components/pageLayers';
import { keyboardPlay } from '../../src/free/play/playing';
import { keyInput } from '../support/keyInput';
import { makeHarness, type PlayHarness } from '../support/playHarness';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

interface Rig extends PlayHarness {
  keys: KeyboardPlay;
  calls: string[];
  down(code: string, extra?: Partial<KeyInput>): KeyInput & { prevented: boolean };
  up(code: string): void;
  commands(): string[];
}

function rig(hooks: Partial<KeyboardHooks> = {}, mac = false): Rig {
  const h = makeHarness();
  const calls: string[] = [];
  const noted = (name: string) => () => void calls.push(name);
  const keys = new KeyboardPlay({
    store: h.store,
    play: h.play,
    mac,
    hooks: {
      toggleRecording: noted('toggleRecording'),
      openSettingsMenu: noted('openSettingsMenu'),
      toggleTouchMode: noted('toggleTouchMode'),
      acceptTouchWarning: noted('acceptTouchWarning'),
      declineTouchWarning: noted('declineTouchWarning'),
      closeSavedDialog: noted('closeSavedDialog'),
      discardTake: noted('discardTake'),
      leaveTouchMode: noted('leaveTouchMode'),
      ...hooks,
    },
  });
  const event = keyInput;
  return {
    ...h,
    keys,
    calls,
    down(code, extra) {
      const e = event(code, extra);
      keys.keyDown(e);
      return e;
    },
    up: (code) => keys.keyUp(event(code)),
    commands: () => h.sent.map((c) => c.command),
  };
}

describe('key-down steps', () => {
  it.each([
    // open dialog, key, extra, expected hook call, plays
    ['touch warning', 'Enter', {}, 'acceptTouchWarning'],
    ['touch warning', 'Escape', {}, 'declineTouchWarning'],
    ['saved dialog', 'KeyQ', {}, 'closeSavedDialog'],
    ['saved dialog', 'ShiftLeft', { key: 'Shift' }, null],
    ['save prompt', 'Backspace', {}, 'discardTake'],
    ['save prompt', 'Digit1', {}, null],
  ] as const)('while the %s is open, %s only calls %s and plays nothing', (dialog, code, extra, hook) => {
    const r = rig({
      touchWarningOpen: () => dialog === 'touch warning',
      savedDialogOpen: () => dialog === 'saved dialog',
      savePromptOpen: () => dialog === 'save prompt',
    });
    const e = r.down(code, extra);
    expect(e.prevented).toBe(true);
    expect(r.calls.filter((c) => c !== 'leaveTouchMode')).toEqual(hook ? [hook] : []);
    expect(r.commands()).toEqual([]);
  });

  it.each([
    ['settings', false],
    ['instrument list', false],
    ['nothing', true],
  ] as const)('with %s open: letters and digits play %s, Ctrl+Digit0 records only when nothing is open', (open, plays) => {
    const r = rig({ settingsOpen: () => open === 'settings', instrumentListOpen: () => open === 'instrument list' });
    r.down('KeyA');
    r.down('Digit1');
    r.down('Digit0', { ctrlKey: true });
    r.down('Comma', { ctrlKey: true });
    expect(r.commands().includes('free_press')).toBe(plays);
    expect(r.calls).toEqual(plays ? ['toggleRecording', 'openSettingsMenu'] : ['openSettingsMenu']);
  });

  it.each([
    [{ ctrlKey: true, shiftKey: true }, 'Digit0', 'toggleRecording'],
    [{ ctrlKey: true, shiftKey: true }, 'Digit9', 'toggleTouchMode'],
    [{ ctrlKey: true, shiftKey: true, repeat: true }, 'Digit9', null],
  ] as const)('command shortcut %o %s calls %s', (mods, code, hook) => {
    const r = rig();
    r.down(code, mods);
    expect(r.calls).toEqual(hook ? [hook] : []);
  });

  it('Ctrl+Digit9 cycles the chord trigger; other Ctrl keys are left to the system', () => {
    const r = rig();
    r.down('Digit9', { ctrlKey: true });
    expect(r.store.chordTrigger.value).toBe('bass');
    const e = r.down('KeyC', { ctrlKey: true });
    expect(e.prevented).toBe(false);
    expect(r.commands()).toEqual([]);
  });

  it('leaves keys typed into text fields alone, but not keys on buttons or sliders', () => {
    const field = document.createElement('input');
    const slider = document.createElement('input');
    slider.type = 'range';
    const area = document.createElement('textarea');
    const button = document.createElement('button');
    expect([field, slider, area, button].map(isTextEntry)).toEqual([true, false, true, false]);
    const r = rig();
    r.down('Digit1', { target: field });
    r.down('Digit2', { target: slider });
    expect(r.sent.filter((c) => c.command === 'free_press')).toHaveLength(1);
  });
});

describe('keys pressed before the keyboard listened', () => {
  it('plays the key still held and the key tapped meanwhile, in the order pressed', () => {
    const r = rig();
    recordEarlyKeys(window);
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Digit4', key: '4' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Digit3', key: '3' }));
    window.dispatchEvent(new KeyboardEvent('keyup', { code: 'Digit4', key: '4' }));
    const uninstall = r.keys.installKeyboard(window);
    const presses = r.sent.filter((c) => c.command === 'free_press').map((c) => c.args.source.token.chord);
    expect(presses).toEqual([3, 2]);
    expect([...r.keys.heldInputs.keys()]).toEqual(['Digit3']);
    uninstall();
  });
});

describe('the registry', () => {
  it('releaseAllKeys keeps MIDI inputs held but finishes every press', () => {
    const r = rig();
    r.down('Digit1');
    r.keys.pressTarget('midi:60', 'Digit4', 100);
    r.keys.releaseAllKeys();
    expect([...r.keys.heldInputs.keys()]).toEqual(['midi:60']);
    expect(r.commands().slice(-2)).toEqual(['free_press_end', 'free_press_finish_all']);
  });

  it('a MIDI target carries its velocity; the same id twice plays once', () => {
    const r = rig();
    expect(r.keys.pressTarget('midi:61', 'Digit2', 100)).toBe(true);
    expect(r.keys.pressTarget('midi:61', 'Digit2', 100)).toBe(true);
    expect(r.keys.pressTarget('midi:62', 'KeyA')).toBe(false);
    const presses = r.sent.filter((c) => c.command === 'free_press');
    expect(presses).toHaveLength(1);
    expect(new Set(presses[0].args.velocities)).toEqual(new Set([100]));
  });

  it('a shifted chord pad plays the shifted chord without leaving shift held', () => {
    const r = rig();
    r.keys.pressShiftedChordPad('midi:70', 7);
    expect(r.sent[0].args.source.token.chord).toBe(9);
    expect(r.store.shiftHeld.value).toBe(false);
    expect(r.keys.riffLit.value).toEqual({ bass: true, low: true, mid: true, high: true });
  });

  it('panic forgets held inputs and modifiers, and later releases send nothing', () => {
    const r = rig();
    r.down('ShiftLeft');
    r.down('Digit9');
    r.down('Digit1');
    r.down('Escape');
    expect(r.store.shiftHeld.value).toBe(false);
    expect(r.store.modHeld.value).toBe(false);
    const count = r.sent.length;
    for (const code of ['ShiftLeft', 'Digit9', 'Digit1']) r.up(code);
    expect(r.sent.length).toBe(count);
    expect(r.commands().at(-1)).toBe('free_kill_all');
  });

  it('Shift with Digit7 in C plays the shifted seventh (Bdim)', () => {
    const r = rig();
    r.down('Digit8');
    r.down('Digit7');
    expect(r.sent[0].args.source.token).toEqual({ key: 0, chord: 9, form: 0, range: 1 });
  });
});

describe('section key', () => {
  it.each([
    // platform, section key known, Backquote plays a note, IntlBackslash plays a note
    ['linux', false, false, true],
    ['linux', true, false, true],
    ['mac', false, false, false],
    ['mac', true, true, false],
  ] as const)('on %s with section key %s: Backquote plays %s, IntlBackslash plays %s', (platform, known, backquoteNote, intlNote) => {
    const r = rig({}, platform === 'mac');
    r.keys.hasSectionKey.value = known;
    for (const code of ['Backquote', 'IntlBackslash']) {
      r.down(code);
      const played = r.sent.some((c) => c.command === 'free_press');
      expect(played).toBe(code === 'Backquote' ? backquoteNote : intlNote);
      if (played) expect(r.sent.at(-1)!.args.source).toEqual({ kind: 'note', note: 23 });
      else expect(r.store.shiftHeld.value).toBe(true);
      r.keys.panic();
      r.sent.length = 0;
    }
  });

  it('an IntlBackslash press marks the section key; a failed probe is logged and changes nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const h = makeHarness();
    const keys = new KeyboardPlay({ store: h.store, play: h.play, invoke: () => (() => Promise.reject(new Error('no'))) as never });
    await keys.probeSectionKey();
    expect(keys.hasSectionKey.value).toBe(false);
    expect(warn.mock.calls[0][0]).toBe('[free keys] keyboard_has_section_key probe failed:');
    keys.keyDown({ code: 'IntlBackslash', key: '\\', repeat: false, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault: () => undefined, getModifierState: () => false });
    expect(keys.hasSectionKey.value).toBe(true);
    warn.mockRestore();
  });
});

describe('Caps Lock soft pedal', () => {
  // Each step: a key going down or up with the lock state its event reports,
  // or the window regaining focus; then the pedal expected. X11 reports the
  // lock as it was before the key acted, so its key-up that switches the lock
  // off still says on; macOS sends a key-down for on and a key-up for off.
  type Step = ['down' | 'up', string, boolean, 'repeat'?] | ['focus'];
  const press = (before: boolean, after: boolean): Step[] => [['down', 'CapsLock', before], ['up', 'CapsLock', after]];
  it.each([
    ['X11: on, then off', false, [['down', 'KeyQ', false], ...press(false, true), ['up', 'KeyQ', true]], [true]],
    ['X11: on, then off again', false, [...press(false, true), ...press(true, true)], [false]],
    ['X11: lock already on at start, the first key tells', false, [['down', 'KeyQ', true], ['up', 'KeyQ', true]], [true]],
    ['X11: lock on at start and switched off first', false, [...press(true, true), ['down', 'KeyQ', false]], [false]],
    ['X11: lock switched on in another window', false, [['down', 'KeyQ', false], ['focus'], ['down', 'KeyW', true]], [true]],
    ['X11: an auto-repeat of the lock key changes nothing', false, [['down', 'CapsLock', false], ['down', 'CapsLock', true, 'repeat'], ['up', 'CapsLock', true]], [true]],
    ['macOS: on, then off', true, [['down', 'CapsLock', true], ['up', 'CapsLock', false]], [false]],
    ['macOS: on', true, [['down', 'CapsLock', true]], [true]],
  ] as [string, boolean, Step[], [boolean]][])('%s', (_name, mac, steps, [pedal]) => {
    const r = rig({}, mac);
    for (const step of steps) {
      if (step[0] === 'focus') {
        r.keys.focusGained();
        continue;
      }
      const [dir, code, lock, repeat] = step;
      const e = keyInput(code, { repeat: repeat === 'repeat', getModifierState: (m: string) => m === 'CapsLock' && lock });
      if (dir === 'down') r.keys.keyDown(e);
      else r.keys.keyUp(e);
    }
    expect(r.store.softPedal.value).toBe(pedal);
    // the pedal as it stands now is what the next chord is played with
    r.sent.length = 0;
    r.keys.keyDown(keyInput('Digit1', { getModifierState: () => pedal }));
    const velocities = (r.sent.find((c) => c.command === 'free_press')!.args as { velocities: number[] }).velocities;
    expect(velocities.every((v) => (pedal ? v <= 46 : v >= 78))).toBe(true);
  });
});

describe('on-screen pads', () => {
  function pads() {
    const r = rig();
    let menu = false;
    const screen = new ScreenPads({ store: r.store, play: r.play, keys: r.keys, take: r.take, toggleSettingsMenu: () => (menu = !menu) });
    return { r, screen, menu: () => menu };
  }

  it('a pointer-up ends only its own pointer’s holds; a fallback hold matches any pointer', () => {
    const { r, screen } = pads();
    screen.pointerSeen();
    screen.pressFunction('F3', 1);
    screen.pressChordPad(2, 2);
    screen.pointerUp(2);
    expect(r.store.shiftHeld.value).toBe(true);
    expect(r.commands()).toEqual(['free_press', 'free_press_end']);
    screen.pressRiffPad('bass', null);
    screen.pointerUp(1);
    expect(r.store.shiftHeld.value).toBe(false);
    expect(screen.heldRiffPad.value).toBeNull();
  });

  it('mouse events: a mouse-down after a pointer event is an echo; a late mouse-up ends every hold', () => {
    const { r, screen } = pads();
    screen.pointerSeen();
    expect(screen.mouseDownActs()).toBe(false);
    screen.pressFunction('F4', 5);
    r.advance(MOUSE_FALLBACK_MS / 2);
    screen.mouseUp();
    expect(r.store.modHeld.value).toBe(true);
    r.advance(MOUSE_FALLBACK_MS);
    expect(screen.mouseDownActs()).toBe(true);
    screen.mouseUp();
    expect(r.store.modHeld.value).toBe(false);
  });

  it('F7 opens the menu, records under shift, stops a loop first', () => {
    const { r, screen, menu } = pads();
    screen.pressFunction('F7', null);
    expect(menu()).toBe(true);
    r.store.shiftHeld.value = true;
    screen.pressFunction('F7', null);
    expect(r.calls).toEqual(['toggleRecording']);
    const stopLoop = vi.fn();
    r.keys.setHooks({ stopLoop });
    r.take.looping.value = true;
    screen.pressFunction('F7', null);
    expect(stopLoop).toHaveBeenCalledOnce();
  });

  it('F1 and F2 step the key by one, by three under shift', () => {
    const { r, screen } = pads();
    screen.pressFunction('F2', null);
    expect(r.store.key.value).toBe('D♭');
    r.play.setShift('x', true);
    screen.pressFunction('F1', null);
    expect(r.store.key.value).toBe('B♭');
  });
});

describe('the page\'s keyboard under its open layers', () => {
  afterEach(() => {
    for (const layer of [fxPanelOpen, midiMapEditorOpen, dawSetupOpen, instrumentMenuOpen, menuOpen]) layer.value = false;
    keyboardPlay.panic();
    installFreeAudioInvoke(null);
  });

  it.each([
    // layer opened, the play keys play, its flag
    ['FX panel', true, fxPanelOpen],
    ['settings menu', true, menuOpen],
    ['MIDI map editor', false, midiMapEditorOpen],
    ['DAW guide', false, dawSetupOpen],
    ['instrument list', false, instrumentMenuOpen],
  ] as const)('with the %s open the play keys play: %s', (_name, plays, layer) => {
    const sent: string[] = [];
    installFreeAudioInvoke(((command: string) => {
      sent.push(command);
      return Promise.resolve(null);
    }) as unknown as Invoke);
    if (layer === midiMapEditorOpen || layer === dawSetupOpen) menuOpen.value = true;
    layer.value = true;
    keyboardPlay.keyDown(keyInput('Digit1'));
    keyboardPlay.keyUp(keyInput('Digit1'));
    expect(sent.includes('free_press')).toBe(plays);
  });

  it('a number box being typed into keeps its keys while the FX panel is open', () => {
    const sent: string[] = [];
    installFreeAudioInvoke(((command: string) => {
      sent.push(command);
      return Promise.resolve(null);
    }) as unknown as Invoke);
    fxPanelOpen.value = true;
    const field = document.createElement('input');
    field.className = 'fx-numbox fx-numbox-edit';
    keyboardPlay.keyDown(keyInput('Digit1', { target: field }));
    expect(sent).toEqual([]);
  });
});
