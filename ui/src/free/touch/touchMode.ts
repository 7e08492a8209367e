// Touch mode: the trackpad played from the page.
//
// The core grabs the touchpad and reports each note its play engine finds as a
// "trackpad-note" event; the page plays every such note as a riff-pad press on
// the loaded chord, held while the finger stays down (a tap, which no contact
// follows, is released shortly after). Starts and stops run one after the other
// on one queue, because a start waits for the core and a toggle, an Escape or a
// focus loss may come in the meantime.
//
// Before the first start after a page load the page shows a warning that says how
// the mode behaves and how to leave it; "don't show this again" keeps it away for
// good.

import { signal } from '@preact/signals';
import type { Invoke, TrackpadNote, TrackpadUnavailable } from '../../generated/commands';
import type { RiffPad } from '../chords/chordModel';
import { isMacPlatform } from '../components/dragToStep';
import type { KeyboardHooks } from '../play/keyboardHooks';
import type { PressRecord, RiffOptions } from '../play/presses';
import type { PageStorage } from '../store/pageStorage';

export type PagePlatform = 'mac' | 'linux' | 'windows';

export interface TouchWarningTexts {
  intro: string;
  escape: string;
  platform: string;
}

export const padByButton: Readonly<Record<TrackpadNote['button'], RiffPad>> = { S: 'bass', L: 'low', D: 'mid', R: 'high' };
const VELOCITY_SCALE: Readonly<Record<number, number>> = { 1: 1.375, 2: 1, 3: 1, 4: 0.25 };
export const tapReleaseMs = 150;
export const TOUCH_WARNING_KEY = 'touchWarningDismissed';

/** How strongly a velocity class of the trackpad plays the humanised velocities. */
export function velocityScaleByClass(velocityClass: number): number {
  return VELOCITY_SCALE[velocityClass] ?? 1;
}

/** The parts of the browser's navigator that tell the platform. */
export interface PlatformHints {
  platform?: string;
  userAgent?: string;
}

export function pagePlatform(mac: boolean = isMacPlatform(), nav: PlatformHints | undefined = globalThis.navigator): PagePlatform {
  if (mac) return 'mac';
  if (!nav) return 'windows';
  const platform = nav.platform ?? '';
  const agent = nav.userAgent ?? '';
  if (/mac/i.test(platform) || /mac/i.test(agent)) return 'mac';
  if (agent.includes('Android')) return 'windows';
  if (/Linux|X11/.test(platform) || /Linux|X11/.test(agent)) return 'linux';
  return 'windows';
}

export function touchWarningTexts(platform: PagePlatform): TouchWarningTexts {
  const pointer = platform === 'mac' ? 'It hides the mouse pointer' : 'It freezes the mouse pointer in place (it stays visible)';
  const texts: Record<PagePlatform, string> = {
    mac: 'macOS must allow Quiravo Free under System Settings → Privacy & Security → Accessibility. A system popup explains this the first time: allow it, then enter the mode again.',
    linux:
      'Linux: Quiravo Free needs read access to the touchpad device (/dev/input). Add your user to the "input" group, log out and back in, then enter the mode again.',
    windows: 'Windows needs no extra permission.',
  };
  return {
    intro: `You are about to enter piano touch mode. ${pointer} so you can play via the trackpad.`,
    escape: 'IMPORTANT: to leave this mode, press the ESCAPE key.',
    platform: texts[platform],
  };
}

/**
 * The warning's platform line. The warning shows only once the core has found
 * a touchpad it can read (on Linux it is asked first), so the Linux advice on
 * read access belongs to the notice of a touchpad that cannot be read, not here.
 */
export function warningPlatformText(platform: PagePlatform): string {
  return platform === 'linux' ? '' : touchWarningTexts(platform).platform;
}

/**
 * The console line for a start the core answered false. On macOS that means the
 * pointer could not be frozen; on Linux the touchpad could not be read or
 * grabbed, so nothing plays until the cause is fixed.
 */
export function notGrabbedWarning(platform: PagePlatform): string {
  switch (platform) {
    case 'mac':
      return '[free-touch] Could not capture the cursor. On macOS, check QUIRAVO FREE’s Accessibility permission (System Settings > Privacy & Security > Accessibility), then re-enter touch mode.';
    case 'linux':
      return '[free-touch] Could not read or grab the touchpad, so touch mode plays nothing. On Linux, check that your user is in the "input" group (read access to /dev/input) and that no other program holds the touchpad, then re-enter touch mode.';
    default:
      return '[free-touch] Could not capture the trackpad, so touch mode may play nothing; re-enter touch mode to try again.';
  }
}

/** The visible notice for a start the core answered false: what went wrong, then the warning's platform text. */
export function notGrabbedNotice(platform: PagePlatform): string {
  const what: Record<PagePlatform, string> = {
    mac: 'the mouse pointer could not be frozen.',
    linux: 'touch mode plays nothing: the touchpad could not be read or grabbed.',
    windows: 'the trackpad could not be captured.',
  };
  return `${what[platform]} ${touchWarningTexts(platform).platform}`;
}

/** The notice for a start the core says cannot play: no touchpad, or one that cannot be read. */
export function unavailableNotice(platform: PagePlatform, why: TrackpadUnavailable): string {
  if (why.reason === 'no-touchpad') return 'No touchpad was found, so touch mode cannot play.';
  return notGrabbedNotice(platform);
}

/** What touch mode needs of the playing model. */
export interface TouchPlayer {
  pressRiffPads(pads: readonly RiffPad[], options?: RiffOptions): PressRecord;
  releasePress(record: PressRecord | null | undefined, force?: boolean): void;
  finishAllPresses(): void;
  ensureLoadedChord(): void;
}

export interface TouchModeDeps {
  play: TouchPlayer;
  /** The free-audio call function, or null before the audio start. */
  invoke: () => Invoke | null;
  /** Installs the "trackpad-note" listener. */
  listen: (handler: (payload: TrackpadNote) => void) => Promise<unknown>;
  /** Installs the "trackpad-unavailable" listener. */
  listenUnavailable: (handler: (payload: TrackpadUnavailable) => void) => Promise<unknown>;
  storage: PageStorage;
  platform?: () => PagePlatform;
  /** Where the mouse button's release is heard; none outside a window. */
  window?: EventTarget | null;
}

type Step = () => void | Promise<void>;

export class TouchMode {
  readonly touchMode = signal({ on: false, cursorGrabbed: false });
  readonly touchWarning = signal({ open: false, dontShowAgain: false });
  /** Shown when the core could not take the touchpad: while the mode is on, or after a start that cannot play. */
  readonly notice = signal<string | null>(null);
  private warningAccepted = false;
  private pendingWarningAction: Step | null = null;
  private readonly touchPresses = new Map<number, PressRecord>();
  private readonly tapTimers = new Set<ReturnType<typeof setTimeout>>();
  private readonly swallowedTids = new Set<number>();
  private startedByClick = false;
  private swallowNew = false;
  private listenerInstalled = false;
  /** Why the start in progress cannot play, as the core said before answering it. */
  private unavailable: TrackpadUnavailable | null = null;
  private touchQueue: Promise<void> = Promise.resolve();

  constructor(private readonly deps: TouchModeDeps) {}

  private platform(): PagePlatform {
    return this.deps.platform?.() ?? pagePlatform();
  }

  get on(): boolean {
    return this.touchMode.value.on;
  }

  /** Answers the queue's end, so that a caller may wait for its step. */
  queueTouchStep(step: Step): Promise<void> {
    this.touchQueue = this.touchQueue.then(step).catch((err: unknown) => console.warn('[free-touch]', err));
    return this.touchQueue;
  }

  toggleTouchMode(options: { viaClick?: boolean } = {}): Promise<void> {
    const target = this.deps.window;
    if (options.viaClick && target) {
      this.startedByClick = true;
      // The button that switched the mode on may still be down; its release ends
      // the swallowing. The on-screen buttons cancel their pointer-down, which keeps
      // the browser from sending "mouseup" for that press, so the pointer's own
      // release counts as well.
      const up = () => {
        target.removeEventListener('mouseup', up, true);
        target.removeEventListener('pointerup', up, true);
        this.startedByClick = false;
        this.swallowNew = false;
      };
      target.addEventListener('mouseup', up, true);
      target.addEventListener('pointerup', up, true);
    } else {
      this.startedByClick = false;
    }
    return this.queueTouchStep(() => (this.on ? this.stopTouchMode() : this.startTouchMode()));
  }

  leaveTouchMode(): Promise<void> {
    return this.queueTouchStep(() => (this.on ? this.stopTouchMode() : undefined));
  }

  warningNeeded(): boolean {
    return !this.warningAccepted && this.deps.storage.read(TOUCH_WARNING_KEY) !== '1';
  }

  async startTouchMode(confirmed = false): Promise<void> {
    if (this.on) return;
    const invoke = this.deps.invoke();
    if (invoke && !confirmed && this.warningNeeded()) {
      if (!(await this.touchpadPlays(invoke))) return;
      this.pendingWarningAction = () => void this.queueTouchStep(() => this.startTouchMode(true));
      this.touchWarning.value = { open: true, dontShowAgain: false };
      return;
    }
    if (!invoke) {
      this.touchMode.value = { ...this.touchMode.value, on: true };
      this.deps.play.ensureLoadedChord();
      return;
    }
    const grabbed = await this.startCore(invoke);
    if (grabbed === null) return;
    this.swallowedTids.clear();
    this.swallowNew = this.startedByClick;
    this.touchMode.value = { on: true, cursorGrabbed: grabbed };
    this.deps.play.ensureLoadedChord();
    if (grabbed) {
      this.notice.value = null;
      return;
    }
    const platform = this.platform();
    console.warn(notGrabbedWarning(platform));
    this.notice.value = notGrabbedNotice(platform);
  }

  /**
   * Before the warning, the core is asked whether there is a touchpad it can
   * read: a short start and stop. Without one the warning would explain a mode
   * that cannot play, so the notice says why instead. On macOS the start brings
   * up the system's permission popup, which the warning announces, so there
   * the warning comes first.
   */
  private async touchpadPlays(invoke: Invoke): Promise<boolean> {
    if (this.platform() === 'mac') return true;
    if ((await this.startCore(invoke)) === null) return false;
    await this.stopCore();
    return true;
  }

  /**
   * Starts the core's mode: answers whether the pointer is frozen, or null when
   * the start failed or the core said nothing can play (the notice then says
   * why and the core's mode is left).
   */
  private async startCore(invoke: Invoke): Promise<boolean | null> {
    let grabbed: boolean;
    try {
      await this.installListener();
      this.unavailable = null;
      grabbed = (await invoke('start_trackpad_mode', { mode: 'piano' })) === true;
    } catch (err) {
      console.warn('[free-touch] start_trackpad_mode failed:', err);
      return null;
    }
    const unavailable = grabbed ? null : this.unavailable;
    this.unavailable = null;
    if (unavailable) {
      await this.refuseStart(unavailable);
      return null;
    }
    return grabbed;
  }

  async stopTouchMode(): Promise<void> {
    if (!this.on) return;
    this.touchMode.value = { on: false, cursorGrabbed: false };
    this.notice.value = null;
    this.releaseAllTouchPresses();
    await this.stopCore();
  }

  private async stopCore(): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke) return;
    try {
      await invoke('stop_trackpad_mode', {});
    } catch (err) {
      console.warn('[free-touch] stop_trackpad_mode failed:', err);
    }
  }

  /**
   * Nothing can play: the core's mode is left as Escape leaves it (the core
   * would otherwise keep looking for a touchpad), and the notice says why.
   */
  private async refuseStart(why: TrackpadUnavailable): Promise<void> {
    const platform = this.platform();
    console.warn(why.reason === 'no-touchpad' ? '[free-touch] No touchpad was found, so touch mode cannot play.' : notGrabbedWarning(platform));
    await this.stopCore();
    this.notice.value = unavailableNotice(platform, why);
  }

  private async installListener(): Promise<void> {
    if (this.listenerInstalled) return;
    await this.deps.listen((payload) => this.onTrackpadNote(payload));
    await this.deps.listenUnavailable((payload) => {
      this.unavailable = payload;
    });
    this.listenerInstalled = true;
  }

  onTrackpadNote(payload: TrackpadNote): void {
    if (!this.on) return;
    if (typeof payload?.down !== 'boolean' || typeof payload.tid !== 'number') {
      console.warn('[free-touch] trackpad-note without a note:', payload);
      return;
    }
    const { down, tid } = payload;
    if (!down && this.swallowedTids.has(tid)) {
      this.swallowedTids.delete(tid);
      if (this.swallowedTids.size === 0) this.swallowNew = this.startedByClick = false;
      return;
    }
    if (down && this.swallowNew) {
      if (tid >= 0) this.swallowedTids.add(tid);
      return;
    }
    const { play } = this.deps;
    if (!down) {
      const held = this.touchPresses.get(tid);
      if (held) {
        this.touchPresses.delete(tid);
        play.releasePress(held);
      }
      return;
    }
    if (payload.cmd !== 'none') return;
    const pad = padByButton[payload.button];
    if (!pad) return;
    const press = play.pressRiffPads([pad], { velocityScale: velocityScaleByClass(payload.velocity), octaveUp: payload.octave });
    if (tid >= 0) {
      play.releasePress(this.touchPresses.get(tid));
      this.touchPresses.set(tid, press);
      return;
    }
    if (press.count === 0) return;
    const timer = setTimeout(() => {
      this.tapTimers.delete(timer);
      play.releasePress(press);
    }, tapReleaseMs);
    this.tapTimers.add(timer);
  }

  releaseAllTouchPresses(): void {
    const { play } = this.deps;
    for (const press of this.touchPresses.values()) play.releasePress(press, true);
    this.touchPresses.clear();
    for (const timer of this.tapTimers) clearTimeout(timer);
    this.tapTimers.clear();
    this.swallowedTids.clear();
    this.swallowNew = false;
    play.finishAllPresses();
  }

  setDontShowAgain(ticked: boolean): void {
    this.touchWarning.value = { ...this.touchWarning.value, dontShowAgain: ticked };
  }

  closeTouchWarning(accept: boolean): void {
    const warning = this.touchWarning.value;
    if (!warning.open) return;
    const action = this.pendingWarningAction;
    this.pendingWarningAction = null;
    this.touchWarning.value = { ...warning, open: false };
    if (!accept) return;
    this.warningAccepted = true;
    if (warning.dontShowAgain) this.deps.storage.write(TOUCH_WARNING_KEY, '1');
    action?.();
  }

  hideNotice(): void {
    this.notice.value = null;
  }
}

/** The keyboard's and the on-screen buttons' way into touch mode. */
export function touchKeyboardHooks(touch: TouchMode): Partial<KeyboardHooks> {
  return {
    touchWarningOpen: () => touch.touchWarning.value.open,
    acceptTouchWarning: () => touch.closeTouchWarning(true),
    declineTouchWarning: () => touch.closeTouchWarning(false),
    leaveTouchMode: () => void touch.leaveTouchMode(),
    toggleTouchMode: (options) => void touch.toggleTouchMode(options),
    touchMode: () => touch.touchMode.value.on,
  };
}
