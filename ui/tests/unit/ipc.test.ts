// Obtaining the shell's call function, fire-and-forget sends, events, the
// free-audio sender and the audio start, against the mock shell.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAudioSide } from '../../src/free/audio/audioStart';
import { freeAudioSend, installFreeAudioInvoke } from '../../src/free/audio/freeAudio';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { pageStorage } from '../../src/free/store/pageStorage';
import { readBetaTag, showBetaTag } from '../../src/free/theme/betaTag';
import { findBridge, insideShell } from '../../src/ipc/bridge';
import { emitEvent, listenEvent } from '../../src/ipc/events';
import { loadedInvoke, obtainInvoke, resetInvokeForTests, sendIpc } from '../../src/ipc/invoke';
import { installMockShell, type MockScript } from '../mock/mockShell.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function shellScope(script: MockScript = {}) {
  const scope: Record<string, unknown> = {};
  const shell = installMockShell(scope, script);
  return { scope, shell };
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetInvokeForTests();
  installFreeAudioInvoke(null);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  warn.mockRestore();
});

describe('the shell interface', () => {
  it('is absent outside the application', () => {
    expect(findBridge({})).toBeNull();
    expect(insideShell({})).toBe(false);
    expect(obtainInvoke({})).toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it('is obtained once and kept', async () => {
    const { scope, shell } = shellScope({ init_audio: { result: true } });
    expect(loadedInvoke()).toBeNull();
    const invoke = obtainInvoke(scope)!;
    expect(await invoke('init_audio', {})).toBe(true);
    // a later look does not go back to the scope
    expect(obtainInvoke({})).toBe(invoke);
    expect(shell.calls.map((c) => c.command)).toEqual(['init_audio']);
  });

  it('that cannot be used is warned about once, and nothing is sent afterwards', () => {
    const scope = { __QUIRAVO__: { notInvoke: true } };
    expect(insideShell(scope)).toBe(true);
    expect(obtainInvoke(scope)).toBeNull();
    expect(obtainInvoke(scope)).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('drops fire-and-forget sends until obtained, then warns on failure', async () => {
    const { scope, shell } = shellScope({ ui_heartbeat: { error: 'Command ui_heartbeat not found' } });
    sendIpc('ui_visibility', { visible: true });
    expect(shell.calls).toHaveLength(0);
    obtainInvoke(scope);
    sendIpc('ui_heartbeat', { visible: false });
    await flush();
    expect(shell.calls).toEqual([expect.objectContaining({ command: 'ui_heartbeat', args: { visible: false } })]);
    expect(warn).toHaveBeenCalledWith('[IPC] ui_heartbeat failed:', 'Command ui_heartbeat not found');
  });

  it('carries events both ways', async () => {
    const { scope, shell } = shellScope();
    const heard: unknown[] = [];
    const unlisten = await listenEvent('app-menu', (item) => heard.push(item), scope);
    shell.fire('app-menu', 'preferences');
    unlisten!();
    shell.fire('app-menu', 'about');
    expect(heard).toEqual(['preferences']);
    expect(await emitEvent('splash-ready', undefined, scope)).toBe(true);
    expect(shell.emitted.map((e) => e.event)).toEqual(['splash-ready']);
    expect(await listenEvent('app-menu', () => undefined, {})).toBeNull();
    expect(await emitEvent('splash-ready', undefined, {})).toBe(false);
  });
});

describe('free-audio sender', () => {
  it('drops commands before the audio start and warns on a failed send', async () => {
    const { scope, shell } = shellScope({ set_volume: { error: 'not available yet' } });
    freeAudioSend('set_volume', { volumeDb: -3 });
    expect(shell.calls).toHaveLength(0);
    installFreeAudioInvoke(obtainInvoke(scope));
    freeAudioSend('set_volume', { volumeDb: -3 });
    await flush();
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([['set_volume', { volumeDb: -3 }]]);
    expect(warn).toHaveBeenCalledWith('[free-audio] set_volume failed:', 'not available yet');
  });
});

describe('audio start', () => {
  const store = () => {
    const data = new Map<string, string>([['quiravo-free.volume', '-4']]);
    const s = new FreePlayStore({
      storage: pageStorage(() => ({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) })),
      send: freeAudioSend,
      info: new InstrumentInfo(),
    });
    s.load();
    return s;
  };

  it('prepares the audio side, pushes the playback settings, then starts the instrument', async () => {
    const { scope, shell } = shellScope({ init_audio: { result: true } });
    const instrumentStartedAfter: number[] = [];
    expect(await startAudioSide(store(), scope, async () => void instrumentStartedAfter.push(shell.calls.length))).toBe(true);
    await flush();
    expect(instrumentStartedAfter).toEqual([5]);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['init_audio', {}],
      ['set_tuning_variation_enabled', { enabled: true }],
      ['set_accent_enabled', { enabled: true }],
      ['set_gain_variation_enabled', { enabled: true }],
      ['set_volume', { volumeDb: -4 }],
    ]);
  });

  it('goes on after a failed init_audio, writing a warning', async () => {
    const { scope, shell } = shellScope({ init_audio: { error: 'not available yet' } });
    expect(await startAudioSide(store(), scope)).toBe(false);
    await flush();
    expect(warn).toHaveBeenCalledWith('[free-audio] init_audio failed:', 'not available yet');
    expect(shell.calls.map((c) => c.command)).toContain('set_volume');
  });

  it('answers false when the core says the audio side did not come up', async () => {
    const { scope } = shellScope({ init_audio: { result: false } });
    expect(await startAudioSide(store(), scope)).toBe(false);
  });

  it('does nothing outside the shell', async () => {
    expect(await startAudioSide(store(), {})).toBe(false);
    freeAudioSend('set_volume', { volumeDb: 0 });
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('beta tag', () => {
  it('follows the shell version, and shows when the version cannot be read', async () => {
    await readBetaTag(shellScope({ appVersion: '1.2.0' }).scope);
    expect(showBetaTag.value).toBe(false);
    await readBetaTag(shellScope({ appVersion: '0.999.20' }).scope);
    expect(showBetaTag.value).toBe(true);
    showBetaTag.value = false;
    const broken = shellScope();
    (broken.scope.__QUIRAVO__ as { app: { version: () => Promise<string> } }).app.version = () => Promise.reject(new Error('no'));
    await readBetaTag(broken.scope);
    expect(showBetaTag.value).toBe(true);
    expect(warn).toHaveBeenCalledWith('[beta tag] no app version');
  });
});
