// The update flow against a scripted updater and fake timers: one check per
// page load (audio start or 30 s), installs held back by a take or a recent
// note, progress, failures worded for verification, relaunch and skip; and
// the dialog that shows it.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeCloser, pushEscapeCloser } from '../../src/free/components/escapeCloser';
import { UpdateDialog } from '../../src/free/update/UpdateDialog';
import { shellUpdater } from '../../src/free/update/shellUpdater';
import { INSTALL_MESSAGE, RELAUNCH_MESSAGE, UpdateFlow, updatePercent, VERIFICATION_MESSAGE, type PageUpdater, type UpdateEvent } from '../../src/free/update/updateFlow';
import { installMockShell } from '../mock/mockShell.js';

interface Script {
  check?: () => Promise<{ version: string } | null>;
  events?: UpdateEvent[];
  install?: () => Promise<unknown>;
  relaunch?: () => Promise<unknown>;
}

function harness(script: Script = {}) {
  const calls: string[] = [];
  const updater: PageUpdater = {
    check: () => (calls.push('check'), script.check ? script.check() : Promise.resolve({ version: '1.2.0' })),
    downloadAndInstall: async (onEvent) => {
      calls.push('install');
      for (const event of script.events ?? []) onEvent(event);
      return script.install ? script.install() : null;
    },
    relaunch: () => (calls.push('relaunch'), script.relaunch ? script.relaunch() : Promise.reject('could not exec')),
  };
  const state = { take: false, lastNote: 0 };
  const flow = new UpdateFlow({
    updater: () => updater,
    now: () => Date.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    takeActive: () => state.take,
    lastNoteAt: () => state.lastNote,
  });
  return { flow, calls, state };
}

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  warn.mockRestore();
});

describe('the check', () => {
  it('runs once, when the audio start succeeds', async () => {
    const { flow, calls } = harness();
    let started!: (ok: boolean) => void;
    flow.scheduleUpdateCheck(new Promise<boolean>((resolve) => (started = resolve)));
    flow.scheduleUpdateCheck(Promise.resolve(true));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toEqual([]);
    started(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toEqual(['check']);
    expect(flow.status.value).toMatchObject({ phase: 'available', version: '1.2.0' });
  });

  it('runs after 30 s when the audio start fails or never ends', async () => {
    for (const audio of [Promise.resolve(false), new Promise<boolean>(() => undefined)]) {
      const { flow, calls } = harness();
      flow.scheduleUpdateCheck(audio);
      await vi.advanceTimersByTimeAsync(29_999);
      expect(calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toEqual(['check']);
    }
  });

  it('never runs once cancelled, even if the audio start succeeds later', async () => {
    const { flow, calls } = harness();
    let started!: (ok: boolean) => void;
    const cancel = flow.scheduleUpdateCheck(new Promise<boolean>((resolve) => (started = resolve)));
    cancel();
    started(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toEqual([]);
  });

  it('is silent when nothing is offered or the check fails', async () => {
    const none = harness({ check: async () => null });
    await none.flow.checkForUpdate();
    expect(none.flow.status.value.phase).toBe('upToDate');
    const failing = harness({ check: async () => Promise.reject('offline') });
    await failing.flow.checkForUpdate();
    expect(failing.flow.status.value.phase).toBe('error');
    expect(warn).toHaveBeenCalledWith('[free-updater] check failed', 'offline');
    await failing.flow.installUpdate();
    expect(failing.calls).toEqual(['check']);
  });

  it('does nothing outside the application', () => {
    expect(shellUpdater({})).toBeNull();
    const flow = new UpdateFlow({ updater: () => null, now: Date.now, setTimer: setTimeout, clearTimer: () => undefined, takeActive: () => false, lastNoteAt: () => 0 });
    flow.scheduleUpdateCheck(Promise.resolve(true));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('installing', () => {
  it('is held back by a take and for 30 s after a note, and not before any note', async () => {
    const { flow, calls, state } = harness();
    await flow.checkForUpdate();
    state.take = true;
    await flow.installUpdate();
    expect(calls).toEqual(['check']);
    state.take = false;
    state.lastNote = Date.now();
    await vi.advanceTimersByTimeAsync(29_000);
    await flow.installUpdate();
    expect(flow.status.value.phase).toBe('available');
    await vi.advanceTimersByTimeAsync(1_000);
    await flow.installUpdate();
    expect(calls).toEqual(['check', 'install']);
    expect(flow.status.value.phase).toBe('done');

    const fresh = harness();
    await fresh.flow.checkForUpdate();
    await fresh.flow.installUpdate();
    expect(fresh.flow.status.value.phase).toBe('done');
  });

  it.each([
    ['minisign: signature verification failed', VERIFICATION_MESSAGE],
    ['Bad SIGNATURE', VERIFICATION_MESSAGE],
    ['could not verify the package', VERIFICATION_MESSAGE],
    ['disk full', INSTALL_MESSAGE],
  ])('an install failing with "%s" says "%s" and can be retried', async (error, message) => {
    let fail = true;
    const { flow, calls } = harness({ install: async () => (fail ? Promise.reject(error) : null) });
    await flow.checkForUpdate();
    await flow.installUpdate();
    expect(flow.status.value).toMatchObject({ phase: 'failed', message });
    expect(warn).toHaveBeenCalledWith('[free-updater] install failed', error);
    fail = false;
    await flow.installUpdate();
    expect(flow.status.value.phase).toBe('done');
    expect(calls).toEqual(['check', 'install', 'install']);
  });

  it('counts progress; no length stays at 0 %, Finished with a length reaches 100 %', async () => {
    const unknown = harness({ events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }, { event: 'Finished' }] });
    await unknown.flow.checkForUpdate();
    await unknown.flow.installUpdate();
    expect(updatePercent(unknown.flow.status.value)).toBe(0);
    expect(unknown.flow.status.value).toMatchObject({ done: 500, total: 0 });

    const known = harness({ events: [{ event: 'Started', data: { contentLength: 2_000_000 } }, { event: 'Progress', data: { chunkLength: 1_500_000 } }, { event: 'Finished' }] });
    await known.flow.checkForUpdate();
    await known.flow.installUpdate();
    expect(known.flow.status.value).toMatchObject({ done: 2_000_000, total: 2_000_000 });
    expect(updatePercent({ ...known.flow.status.value, done: 1_500_000 })).toBe(75);
    expect(updatePercent({ ...known.flow.status.value, done: 3_000_000 })).toBe(100);
  });

  it('a failed relaunch asks for a restart, and skipping is final', async () => {
    const { flow, calls } = harness();
    await flow.checkForUpdate();
    await flow.installUpdate();
    await flow.relaunchAfterUpdate();
    expect(flow.status.value).toMatchObject({ phase: 'failed', message: RELAUNCH_MESSAGE });
    expect(warn).toHaveBeenCalledWith('[free-updater] relaunch failed', 'could not exec');
    flow.skipUpdate();
    expect(flow.status.value.phase).toBe('skipped');
    await flow.installUpdate();
    await flow.checkForUpdate();
    expect(flow.status.value.phase).toBe('skipped');
    expect(calls).toEqual(['check', 'install', 'relaunch']);
  });
});

describe('the dialog', () => {
  it('follows the phases, hides during a take and keeps Space and Enter from its buttons', async () => {
    let gate!: () => void;
    const { flow, calls } = harness({
      events: [{ event: 'Started', data: { contentLength: 12_600_000 } }, { event: 'Progress', data: { chunkLength: 6_300_000 } }],
      install: () => new Promise((resolve) => (gate = () => resolve(null))),
    });
    let take = false;
    const view = render(<UpdateDialog flow={flow} takeActive={() => take} />);
    expect(view.container.innerHTML).toBe('');
    await act(async () => await flow.checkForUpdate());
    expect(screen.getByRole('dialog', { name: 'update available' }).id).toBe('free-update-window');
    expect(screen.getByText('quiravo free 1.2.0')).toBeTruthy();
    const install = document.getElementById('free-update-install')!;
    expect(fireEvent.keyDown(install, { key: 'Enter' })).toBe(false);
    expect(fireEvent.keyDown(install, { key: ' ' })).toBe(false);
    expect(calls).toEqual(['check']);
    fireEvent.click(install);
    await settle();
    expect(document.getElementById('free-update-progress')!.dataset.percent).toBe('50');
    expect(screen.getByText('downloading…')).toBeTruthy();
    expect(document.querySelector('.update-heading')!.textContent).toBe('update available  (13 MB)');
    take = true;
    view.rerender(<UpdateDialog flow={flow} takeActive={() => take} />);
    expect(document.getElementById('free-update-window')).toBeNull();
    take = false;
    view.rerender(<UpdateDialog flow={flow} takeActive={() => take} />);
    gate();
    await settle();
    fireEvent.click(document.getElementById('free-update-restart')!);
    await settle();
    expect(screen.getByText('Update failed.')).toBeTruthy();
    expect(screen.getByText(RELAUNCH_MESSAGE)).toBeTruthy();
    fireEvent.click(document.getElementById('free-update-skip')!);
    await settle();
    expect(document.getElementById('free-update-window')).toBeNull();
  });
});

describe('Escape with the dialog over an open layer', () => {
  it('skips the offer before it closes the layer opened after it, and leaves both while installing', async () => {
    installEscapeCloser(window);
    const { flow } = harness({ install: () => new Promise(() => undefined) });
    render(<UpdateDialog flow={flow} takeActive={() => false} />);
    await act(async () => await flow.checkForUpdate());
    // a menu opened from the keys while the offer shows lies under it
    const layerClosed: string[] = [];
    const forgetLayer = pushEscapeCloser(() => layerClosed.push('menu'));
    try {
      fireEvent.click(document.getElementById('free-update-install')!);
      await settle();
      fireEvent.keyDown(window, { key: 'Escape' });
      expect([document.getElementById('free-update-progress') !== null, layerClosed]).toEqual([true, []]);
    } finally {
      forgetLayer();
    }
    act(() => cleanup());
    const second = harness();
    render(<UpdateDialog flow={second.flow} takeActive={() => false} />);
    await act(async () => await second.flow.checkForUpdate());
    const forget = pushEscapeCloser(() => layerClosed.push('menu'));
    try {
      fireEvent.keyDown(window, { key: 'Escape' });
      await settle();
      expect([document.getElementById('free-update-window'), layerClosed]).toEqual([null, []]);
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(layerClosed).toEqual(['menu']);
    } finally {
      forget();
    }
  });
});

describe('the shell updater', () => {
  it('passes the check, the progress and the relaunch through the shell object', async () => {
    const scope: Record<string, unknown> = {};
    const shell = installMockShell(scope, {
      'plugin:updater|check': { result: { version: '2.0.0', notes: 'n' } },
      updateEvents: [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }],
      'plugin:process|restart': { error: 'exec failed' },
    });
    const updater = shellUpdater(scope)!;
    expect(await updater.check()).toEqual({ version: '2.0.0' });
    const seen: UpdateEvent[] = [];
    const installing = updater.downloadAndInstall((e) => seen.push(e));
    await vi.advanceTimersByTimeAsync(10);
    await installing;
    expect(seen.map((e) => e.event)).toEqual(['Started', 'Finished']);
    await expect(updater.relaunch()).rejects.toBe('exec failed');
    expect(shell.calls.map((c) => c.command)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    shell.setAnswer('plugin:updater|check', { result: { notes: 'no version' } });
    await expect(updater.check()).rejects.toThrow('without a version');
  });
});
