// Touch mode over the real playing model with a recording sender and fake
// timers: trackpad notes as riff-pad presses (taps released after 150 ms, held
// contacts, a repeated contact, silent commands, velocity classes, octave up),
// the start/stop queue with a start the core has not answered yet, the warning
// and its stored dismissal, a start the core answers false (the visible notice
// and the platform's console line), failing commands, the swallowing after a
// click, and the keyboard's way in.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TrackpadNote, TrackpadUnavailable } from '../../src/generated/commands';
import { KeyboardPlay } from '../../src/free/play/keyboard';
import { pageStorage } from '../../src/free/store/pageStorage';
import {
  notGrabbedNotice,
  pagePlatform,
  TouchMode,
  touchKeyboardHooks,
  touchWarningTexts,
  warningPlatformText,
  type PagePlatform,
} from '../../src/free/touch/touchMode';
import { keyInput } from '../support/keyInput';
import { makeHarness, MemoryStorage, type PlayHarness } from '../support/playHarness';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

type Answer = { result: unknown } | { error: unknown } | 'held';

interface Rig extends PlayHarness {
  touch: TouchMode;
  storage: MemoryStorage;
  window: EventTarget;
  /** The note handler the touch mode installed, once installed. */
  note(payload: Partial<TrackpadNote>): void;
  listens: number;
  /** Listener installation works from now on. */
  listenWorks(): void;
  /** Answers the oldest held call of a command. */
  settle(command: string, answer: { result: unknown } | { error: unknown }): void;
  commands(): string[];
  presses(): any[];
  ends(): any[];
}

interface RigOptions {
  answers?: Record<string, Answer>;
  noInvoke?: boolean;
  storage?: MemoryStorage;
  platform?: PagePlatform;
  listenFails?: boolean;
  seed?: number;
  /** What the core says, before its answer to a start, about why nothing can play. */
  unavailable?: TrackpadUnavailable;
}

function rig(options: RigOptions = {}): Rig {
  const h = makeHarness(options.seed ?? 1);
  const storage = options.storage ?? new MemoryStorage();
  const answers = options.answers ?? {};
  const held: Array<{ command: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  let whyHandler: ((payload: TrackpadUnavailable) => void) | null = null;
  const invoke = (command: string, args: unknown) => {
    h.sent.push({ command, args, at: 0 });
    if (command === 'start_trackpad_mode' && options.unavailable) whyHandler?.(options.unavailable);
    const answer = answers[command] ?? { result: command === 'start_trackpad_mode' ? true : null };
    if (answer === 'held') return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
    return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.result);
  };
  let handler: ((payload: TrackpadNote) => void) | null = null;
  const target = new EventTarget();
  const state = { listens: 0, listenFails: options.listenFails === true };
  const touch = new TouchMode({
    play: h.play,
    invoke: () => (options.noInvoke ? null : (invoke as never)),
    listen: async (fn) => {
      state.listens += 1;
      if (state.listenFails) throw new Error('no event facility');
      handler = fn;
      return () => undefined;
    },
    listenUnavailable: async (fn) => {
      whyHandler = fn;
      return () => undefined;
    },
    storage: pageStorage(() => storage),
    platform: () => options.platform ?? 'linux',
    window: target,
  });
  return {
    ...h,
    touch,
    storage,
    window: target,
    get listens() {
      return state.listens;
    },
    listenWorks() {
      state.listenFails = false;
    },
    note(payload) {
      expect(handler, 'the note listener is installed').not.toBeNull();
      handler!({ down: true, tid: -1, button: 'D', octave: false, cmd: 'none', velocity: 2, ...payload });
    },
    settle(command, answer) {
      const i = held.findIndex((c) => c.command === command);
      expect(i, `a held ${command}`).toBeGreaterThanOrEqual(0);
      const [call] = held.splice(i, 1);
      if ('error' in answer) call.reject(answer.error);
      else call.resolve(answer.result);
    },
    commands: () => h.sent.map((c) => c.command),
    presses: () => h.sent.filter((c) => c.command === 'free_press').map((c) => c.args),
    ends: () => h.sent.filter((c) => c.command === 'free_press_end').map((c) => c.args),
  };
}

function dismissedStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  storage.setItem('quiravo-free.touchWarningDismissed', '1');
  return storage;
}

/** A rig whose mode is on, the warning already dismissed. */
async function playing(options: RigOptions = {}): Promise<Rig> {
  const storage = options.storage ?? new MemoryStorage();
  storage.setItem('quiravo-free.touchWarningDismissed', '1');
  const r = rig({ ...options, storage });
  await r.touch.toggleTouchMode();
  expect(r.touch.touchMode.value.on).toBe(true);
  r.sent.length = 0;
  return r;
}

describe('trackpad notes', () => {
  it.each([[null], [{}], [{ down: true }]])('a note event with payload %o is logged and plays nothing', async (payload) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = await playing();
    expect(() => r.touch.onTrackpadNote(payload as never)).not.toThrow();
    expect(warn).toHaveBeenCalledWith('[free-touch] trackpad-note without a note:', payload);
    expect(r.commands()).toEqual([]);
    warn.mockRestore();
  });

  it('plays a tap (no contact) and releases it 150 ms later; a contact is held until its release', async () => {
    const r = await playing();
    r.note({ tid: -1 });
    const tap = r.presses()[0];
    expect(tap.source.pads).toEqual([2]);
    r.advance(149);
    expect(r.ends()).toEqual([]);
    r.advance(1);
    expect(r.ends().map((e) => e.id)).toEqual([tap.id]);

    r.note({ tid: 7, button: 'S' });
    const held = r.presses()[1];
    expect(held.source.pads).toEqual([0]);
    r.advance(5000);
    expect(r.ends().map((e) => e.id)).toEqual([tap.id]);
    r.note({ tid: 7, down: false, button: 'S' });
    expect(r.ends().map((e) => e.id)).toEqual([tap.id, held.id]);
  });

  it('a second press of the same contact releases the first; the release ends the second', async () => {
    const r = await playing();
    r.note({ tid: 5, button: 'L' });
    r.note({ tid: 5, button: 'R' });
    const [first, second] = r.presses();
    expect([first.source.pads, second.source.pads]).toEqual([[1], [3]]);
    expect(r.ends().map((e) => e.id)).toEqual([first.id]);
    r.note({ tid: 5, down: false, button: 'R' });
    expect(r.ends().map((e) => e.id)).toEqual([first.id, second.id]);
  });

  it.each(['above', 'below'] as const)('a press with cmd "%s" sounds nothing and its release does nothing', async (cmd) => {
    const r = await playing();
    r.note({ tid: 3, cmd });
    r.note({ tid: 3, cmd, down: false });
    r.note({ tid: -1, cmd });
    r.advance(1000);
    expect(r.commands()).toEqual([]);
  });

  it.each([
    [1, 1.375],
    [2, 1],
    [3, 1],
    [4, 0.25],
    [9, 1],
  ])('velocity class %i plays the humanised velocities times %f', async (velocityClass, scale) => {
    // a fresh model with the same seed gives the humanised velocities unscaled
    const base = referenceMid(4);
    const r = await playing({ seed: 4 });
    r.note({ button: 'D', velocity: velocityClass });
    const sent: number[] = r.presses()[0].velocities;
    expect(sent.length).toBe(base.length);
    expect(sent.length).toBeGreaterThan(0);
    expect(sent).toEqual(base.map((v) => Math.min(127, Math.max(1, Math.round(v * scale)))));
    if (scale !== 1) expect(sent).not.toEqual(base);
  });

  it('octave up is passed on only when the note says so', async () => {
    const r = await playing();
    r.note({ octave: true, tid: 1 });
    r.note({ octave: false, tid: 2 });
    const [up, plain] = r.presses();
    expect(up.source.octaveUp).toBe(true);
    expect('octaveUp' in plain.source).toBe(false);
  });

  it('ignores notes while the mode is off, and a stop force-ends held contacts, cancels taps and finishes all', async () => {
    const r = await playing();
    r.note({ tid: 4 });
    r.note({ tid: -1 });
    const [held, tap] = r.presses();
    await r.touch.leaveTouchMode();
    expect(r.ends()).toEqual([expect.objectContaining({ id: held.id, finish: true })]);
    expect(r.commands().slice(-2)).toEqual(['free_press_finish_all', 'stop_trackpad_mode']);
    r.sent.length = 0;
    r.advance(500);
    r.note({ tid: 9 });
    r.note({ tid: 4, down: false });
    expect(r.commands()).toEqual([]);
    expect(tap.id).not.toBe(held.id);
  });
});

/** The velocities the first mid-pad press of a fresh model with this seed sends. */
function referenceMid(seed: number): number[] {
  const h = makeHarness(seed);
  h.play.pressRiffPads(['mid']);
  return h.sent.find((c) => c.command === 'free_press')!.args.velocities;
}

describe('starts and stops', () => {
  it('a toggle while the start waits for the core runs after it and stops the mode', async () => {
    const storage = new MemoryStorage();
    storage.setItem('quiravo-free.touchWarningDismissed', '1');
    const r = rig({ storage, answers: { start_trackpad_mode: 'held' } });
    const first = r.touch.toggleTouchMode();
    const second = r.touch.toggleTouchMode();
    await vi.advanceTimersByTimeAsync(50);
    expect(r.commands()).toEqual(['start_trackpad_mode']);
    expect(r.sent[0].args).toEqual({ mode: 'piano' });
    expect(r.touch.touchMode.value.on).toBe(false);
    r.settle('start_trackpad_mode', { result: true });
    await first;
    await second;
    expect(r.commands()).toEqual(['start_trackpad_mode', 'free_press_finish_all', 'stop_trackpad_mode']);
    expect(r.touch.touchMode.value.on).toBe(false);
  });

  // before the warning the core is asked, with a start and a stop, whether a touchpad can play
  const ASKED = ['start_trackpad_mode', 'stop_trackpad_mode'];

  it('the first start asks the core, then shows the warning; declining leaves the mode off and the next toggle asks again', async () => {
    const r = rig();
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value).toEqual({ open: true, dontShowAgain: false });
    expect(r.commands()).toEqual(ASKED);
    expect(r.touch.touchMode.value.on).toBe(false);
    r.touch.closeTouchWarning(false);
    await r.touch.leaveTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(false);
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(r.commands()).toEqual(ASKED);
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(true);
  });

  it.each([
    [{ reason: 'no-touchpad' } as const, 'No touchpad was found, so touch mode cannot play.', false],
    [{ reason: 'unreadable', detail: 'Permission denied' } as const, notGrabbedNotice('linux'), true],
  ])('without a touchpad that plays (%j) no warning shows: the notice says why, the group advice only for one that cannot be read', async (unavailable, notice, advice) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = rig({ answers: { start_trackpad_mode: { result: false } }, unavailable });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(false);
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(r.touch.notice.value).toBe(notice);
    expect(r.touch.notice.value?.includes('"input" group')).toBe(advice);
    expect(r.commands()).toEqual(ASKED);
  });

  it('the Linux warning gives no "input" group advice: the core has just read the touchpad', () => {
    expect(warningPlatformText('linux')).toBe('');
    expect(warningPlatformText('mac')).toBe(touchWarningTexts('mac').platform);
    expect(warningPlatformText('windows')).toBe(touchWarningTexts('windows').platform);
  });

  it('on macOS the warning comes before any start: the start brings up the permission popup it announces', async () => {
    const r = rig({ platform: 'mac' });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(true);
    expect(r.commands()).toEqual([]);
  });

  it.each([
    [true, '1'],
    [false, null],
  ])('accepting with "don\'t show this again" %s starts the mode and stores %s', async (ticked, stored) => {
    const storage = new MemoryStorage();
    const r = rig({ storage });
    await r.touch.toggleTouchMode();
    r.touch.setDontShowAgain(ticked);
    r.touch.closeTouchWarning(true);
    await r.touch.leaveTouchMode(); // waits for the queued start
    // a closed warning ignores a second answer
    r.touch.closeTouchWarning(true);
    expect(r.commands()).toEqual([...ASKED, 'start_trackpad_mode', 'free_press_finish_all', 'stop_trackpad_mode']);
    expect(storage.getItem('quiravo-free.touchWarningDismissed')).toBe(stored);
    // accepted once: no warning again on this page; a new page asks unless dismissed
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(false);
    expect(r.touch.touchMode.value.on).toBe(true);
    const reloaded = rig({ storage });
    await reloaded.touch.toggleTouchMode();
    expect(reloaded.touch.touchWarning.value.open).toBe(!ticked);
    expect(reloaded.touch.touchMode.value.on).toBe(ticked);
  });

  it('before the audio start the mode turns on without a warning or a command and loads a chord', async () => {
    const r = rig({ noInvoke: true });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchWarning.value.open).toBe(false);
    expect(r.touch.touchMode.value.on).toBe(true);
    expect(r.store.loaded.value).not.toBeNull();
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(r.commands()).toEqual(['free_press_finish_all']);
  });

  it('a start the core answers false keeps the mode on with a visible notice and the Linux console line', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = await playing({ answers: { start_trackpad_mode: { result: false } } });
    expect(r.touch.touchMode.value).toEqual({ on: true, cursorGrabbed: false });
    const notice = r.touch.notice.value!;
    expect(notice).toContain(touchWarningTexts('linux').platform);
    expect(notice).toContain('group, log out and back in');
    const lines = warn.mock.calls.map((c) => String(c[0]));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[free-touch\] /);
    expect(lines[0]).toContain('"input" group');
    expect(lines[0]).not.toContain('macOS');
    // the mode still plays what arrives; leaving it takes the notice away
    r.note({ tid: -1 });
    expect(r.presses()).toHaveLength(1);
    await r.touch.leaveTouchMode();
    expect(r.touch.notice.value).toBeNull();
    expect(r.commands()).toContain('stop_trackpad_mode');
  });

  it('without a touchpad the notice says so, gives no "input" group advice, and the mode is left', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = rig({
      storage: dismissedStorage(),
      answers: { start_trackpad_mode: { result: false } },
      unavailable: { reason: 'no-touchpad' },
    });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value).toEqual({ on: false, cursorGrabbed: false });
    expect(r.touch.notice.value).toBe('No touchpad was found, so touch mode cannot play.');
    expect(warn.mock.calls.map((c) => String(c[0])).join('\n')).not.toContain('"input" group');
    expect(r.commands()).toEqual(['start_trackpad_mode', 'stop_trackpad_mode']);
    // nothing plays, and the next toggle starts again instead of stopping
    r.note({ tid: -1 });
    expect(r.presses()).toEqual([]);
    await r.touch.toggleTouchMode();
    expect(r.commands()).toEqual(['start_trackpad_mode', 'stop_trackpad_mode', 'start_trackpad_mode', 'stop_trackpad_mode']);
  });

  it('a touchpad that cannot be read keeps the "input" group advice and leaves the mode', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = rig({
      storage: dismissedStorage(),
      answers: { start_trackpad_mode: { result: false } },
      unavailable: { reason: 'unreadable', detail: 'Permission denied' },
    });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(r.touch.notice.value).toContain(touchWarningTexts('linux').platform);
    expect(r.touch.notice.value).toContain('"input" group');
    expect(r.commands()).toEqual(['start_trackpad_mode', 'stop_trackpad_mode']);
    r.touch.hideNotice();
    expect(r.touch.notice.value).toBeNull();
  });

  it('a reason from an earlier start does not carry over to a start that only fails to grab', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const options: RigOptions = {
      storage: dismissedStorage(),
      answers: { start_trackpad_mode: { result: false } },
      unavailable: { reason: 'no-touchpad' },
    };
    const r = rig(options);
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(false);
    options.unavailable = undefined;
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value).toEqual({ on: true, cursorGrabbed: false });
    expect(r.touch.notice.value).toBe(notGrabbedNotice('linux'));
  });

  it.each([
    ['mac', 'Accessibility'],
    ['windows', 'Could not capture the trackpad'],
  ] as const)('on %s the false answer names that platform', async (platform, words) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = await playing({ platform, answers: { start_trackpad_mode: { result: false } } });
    expect(r.touch.notice.value).toBe(notGrabbedNotice(platform));
    expect(r.touch.notice.value).toContain(touchWarningTexts(platform).platform);
    expect(String(warn.mock.calls[0][0])).toContain(words);
    expect(String(warn.mock.calls[0][0])).not.toContain('/dev/input');
  });

  it('the notice closes with its ×, the mode staying on; only an answer of exactly true counts as grabbed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = await playing({ answers: { start_trackpad_mode: { result: false } } });
    r.touch.hideNotice();
    expect(r.touch.notice.value).toBeNull();
    expect(r.touch.touchMode.value.on).toBe(true);
    const truthy = await playing({ answers: { start_trackpad_mode: { result: 'true' } } });
    expect(truthy.touch.touchMode.value.cursorGrabbed).toBe(false);
    expect(truthy.touch.notice.value).not.toBeNull();
    const grabbed = await playing();
    expect(grabbed.touch.touchMode.value.cursorGrabbed).toBe(true);
    expect(grabbed.touch.notice.value).toBeNull();
  });

  it('a failing start leaves the mode off; a failing stop still turns it off', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const storage = new MemoryStorage();
    storage.setItem('quiravo-free.touchWarningDismissed', '1');
    const r = rig({ storage, answers: { start_trackpad_mode: { error: 'no device thread' }, stop_trackpad_mode: { error: 'gone' } } });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(warn.mock.calls[0]).toEqual(['[free-touch] start_trackpad_mode failed:', 'no device thread']);
    const stopping = await playing({ answers: { stop_trackpad_mode: { error: 'gone' } } });
    await stopping.touch.toggleTouchMode();
    expect(stopping.touch.touchMode.value.on).toBe(false);
    expect(warn.mock.calls.at(-1)).toEqual(['[free-touch] stop_trackpad_mode failed:', 'gone']);
  });

  it('a listener that cannot be installed fails the start; the next start tries again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const storage = new MemoryStorage();
    storage.setItem('quiravo-free.touchWarningDismissed', '1');
    const r = rig({ storage, listenFails: true });
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(false);
    expect(r.commands()).toEqual([]);
    expect(warn.mock.calls[0][0]).toBe('[free-touch] start_trackpad_mode failed:');
    r.listenWorks();
    await r.touch.toggleTouchMode();
    await r.touch.leaveTouchMode();
    await r.touch.toggleTouchMode();
    expect(r.listens).toBe(2);
    expect(r.touch.touchMode.value.on).toBe(true);
  });

  it('a step that throws is written with the area tag and the queue goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = rig({ noInvoke: true });
    await r.touch.queueTouchStep(() => {
      throw new Error('broken step');
    });
    expect(warn.mock.calls[0][0]).toBe('[free-touch]');
    await r.touch.toggleTouchMode();
    expect(r.touch.touchMode.value.on).toBe(true);
  });
});

describe('after a click on the touch button', () => {
  it('ignores notes until every finger that was down has lifted, their releases too; taps are not remembered', async () => {
    const storage = new MemoryStorage();
    storage.setItem('quiravo-free.touchWarningDismissed', '1');
    const r = rig({ storage });
    await r.touch.toggleTouchMode({ viaClick: true });
    r.note({ tid: 1 });
    r.note({ tid: 2 });
    r.note({ tid: -1 });
    r.note({ tid: 1, down: false });
    expect(r.presses()).toEqual([]);
    r.note({ tid: 3 }); // still swallowing: finger 2 is down
    r.note({ tid: 2, down: false });
    r.note({ tid: 3, down: false });
    expect(r.presses()).toEqual([]);
    r.note({ tid: 4 });
    expect(r.presses()).toHaveLength(1);
  });

  it.each(['mouseup', 'pointerup'])('the button\'s release (%s) ends the swallowing', async (release) => {
    const storage = new MemoryStorage();
    storage.setItem('quiravo-free.touchWarningDismissed', '1');
    const r = rig({ storage });
    await r.touch.toggleTouchMode({ viaClick: true });
    r.note({ tid: 1 });
    expect(r.presses()).toEqual([]);
    r.window.dispatchEvent(new Event(release));
    r.note({ tid: 5 });
    expect(r.presses()).toHaveLength(1);
    // the finger swallowed before lifts: nothing to release
    r.note({ tid: 1, down: false });
    expect(r.ends()).toEqual([]);
    // a later click switching the mode on swallows again until its own release
    await r.touch.toggleTouchMode();
    await r.touch.toggleTouchMode({ viaClick: true });
    r.note({ tid: 6 });
    expect(r.presses()).toHaveLength(1);
    r.window.dispatchEvent(new Event(release === 'mouseup' ? 'pointerup' : 'mouseup'));
    r.note({ tid: 7 });
    expect(r.presses()).toHaveLength(2);
  });

  it('a start by keyboard swallows nothing', async () => {
    const r = await playing();
    r.note({ tid: 1 });
    expect(r.presses()).toHaveLength(1);
  });
});

describe('the keyboard\'s way in', () => {
  function keyboardRig() {
    const r = rig();
    const keys = new KeyboardPlay({ store: r.store, play: r.play, hooks: touchKeyboardHooks(r.touch) });
    const settled = () => r.touch.queueTouchStep(() => undefined);
    return { r, keys, settled };
  }
  const keyEvent = keyInput;

  it('Ctrl+Shift+Digit9 opens the warning, Enter accepts it and starts; Escape then leaves the mode', async () => {
    const { r, keys, settled } = keyboardRig();
    keys.keyDown(keyEvent('Digit9', { ctrlKey: true, shiftKey: true }));
    await settled();
    expect(keys.hooks.touchWarningOpen()).toBe(true);
    keys.keyDown(keyEvent('Digit3')); // keys go to the warning, not the pads
    keys.keyDown(keyEvent('Enter'));
    await settled();
    expect(keys.hooks.touchWarningOpen()).toBe(false);
    expect(keys.hooks.touchMode()).toBe(true);
    expect(r.commands()).toEqual(['start_trackpad_mode', 'stop_trackpad_mode', 'start_trackpad_mode']);
    keys.keyDown(keyEvent('Escape'));
    await settled();
    expect(keys.hooks.touchMode()).toBe(false);
    expect(r.commands()).toContain('stop_trackpad_mode');
  });

  it('Escape declines the warning: nothing is sent after the core was asked, and the mode stays off', async () => {
    const { r, keys, settled } = keyboardRig();
    keys.keyDown(keyEvent('Digit9', { ctrlKey: true, shiftKey: true }));
    await settled();
    keys.keyDown(keyEvent('Escape'));
    await settled();
    expect(keys.hooks.touchWarningOpen()).toBe(false);
    expect(keys.hooks.touchMode()).toBe(false);
    expect(r.commands()).toEqual(['start_trackpad_mode', 'stop_trackpad_mode']);
  });
});

describe('platform and texts', () => {
  it.each([
    [false, { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, 'linux'],
    [false, { platform: '', userAgent: 'Mozilla/5.0 (X11; FreeBSD amd64)' }, 'linux'],
    [false, { platform: 'MacIntel', userAgent: '' }, 'mac'],
    [false, { platform: '', userAgent: 'Mozilla/5.0 (macintosh)' }, 'mac'],
    [false, { platform: 'Linux armv8l', userAgent: 'Mozilla/5.0 (Linux; Android 14)' }, 'windows'],
    [false, { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, 'windows'],
    [false, undefined, 'windows'],
    [true, { platform: 'Linux x86_64', userAgent: 'X11' }, 'mac'],
  ] as const)('mac test %s, navigator %j: %s', (mac, nav, expected) => {
    expect(pagePlatform(mac, nav)).toBe(expected);
  });

  it('the pointer sentence differs on macOS; the Linux text names the input group', () => {
    expect(touchWarningTexts('mac').intro).toBe('You are about to enter piano touch mode. It hides the mouse pointer so you can play via the trackpad.');
    expect(touchWarningTexts('linux').intro).toBe(
      'You are about to enter piano touch mode. It freezes the mouse pointer in place (it stays visible) so you can play via the trackpad.',
    );
    expect(touchWarningTexts('linux').platform).toBe(
      'Linux: Quiravo Free needs read access to the touchpad device (/dev/input). Add your user to the "input" group, log out and back in, then enter the mode again.',
    );
  });
});
