// The page's own MIDI instances through the mock shell: stored settings loaded,
// "midi-input" events playing the page's keyboard registry, and LED feedback
// sending through the shell's commands.

import { afterEach, describe, expect, it } from 'vitest';
import { BRIDGE_GLOBAL } from '../../src/ipc/bridge';
import { resetInvokeForTests } from '../../src/ipc/invoke';
import { ledFeedback, ledState, loadMidiSettings, midiMapStore, startLedFeedback, subscribeMidiInput } from '../../src/free/midi/midiStart';
import { keyboardPlay } from '../../src/free/play/playing';
import { freePlayStore } from '../../src/free/store/store';
import { installMockShell } from '../mock/mockShell.js';

afterEach(() => {
  resetInvokeForTests();
  delete (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
  localStorage.clear();
});

describe('the page\'s MIDI', () => {
  it('loads the stored protocol and map', () => {
    localStorage.setItem('quiravo-free.lights', 'note');
    localStorage.setItem('quiravo-free.midiMap', JSON.stringify({ 40: 'esc' }));
    loadMidiSettings();
    expect(ledState.protocol.value).toBe('note');
    expect([midiMapStore.preset.value, midiMapStore.map.value]).toEqual(['custom', { 40: 'esc' }]);
    midiMapStore.resetMidiMap();
  });

  it('plays "midi-input" events and lights the controller through the shell', async () => {
    const shell = installMockShell(globalThis, { midi_list_ports: { result: { inputs: ['Pads'], outputs: ['Pads'] } } });
    midiMapStore.chooseMidiMapPreset('pads4');
    ledState.setLedProtocol('note');
    const unsubscribe = await subscribeMidiInput();
    const stop = startLedFeedback();
    shell.fire('midi-input', { timestamp: 1, status: 144, note: 47, velocity: 100, port: 'Pads', channel: 0 });
    expect(freePlayStore.shiftHeld.value).toBe(true);
    expect(keyboardPlay.heldInputs.has('midi:47')).toBe(true);
    await ledFeedback.idle();
    await ledFeedback.idle();
    const sends = shell.calls.filter((c) => c.command === 'midi_send');
    expect(sends.length).toBeGreaterThanOrEqual(16);
    expect(sends.every((c) => c.args.port === 'Pads')).toBe(true);
    // the held shift pad shows lit
    expect(sends.map((c) => c.args.data)).toContainEqual([0x90, 47, 13]);
    unsubscribe();
    expect(keyboardPlay.heldInputs.size).toBe(0);
    expect(freePlayStore.shiftHeld.value).toBe(false);
    stop();
    await ledFeedback.idle();
    expect(shell.listenerCount('midi-input')).toBe(0);
    midiMapStore.resetMidiMap();
  });

  it('finds the LED port through the MIDI input of the device settings until an input speaks', async () => {
    const shell = installMockShell(globalThis, { midi_list_ports: { result: { inputs: [], outputs: ['Synth', 'Pads B', 'Pads A'] } } });
    ledState.ledInputPort.value = '';
    ledState.setLedProtocol('note');
    const portNow = async () => {
      await ledFeedback.queueLedUpdate();
      return ledFeedback.current?.port ?? null;
    };
    expect(await portNow()).toBeNull();
    localStorage.setItem('quiravo-free.devices', JSON.stringify({ midiIn: 'Pads A' }));
    expect(await portNow()).toBe('Pads A');
    // an input that spoke wins over the stored choice
    ledState.noteLedInputPort('Pads B');
    expect(await portNow()).toBe('Pads B');
    expect(shell.calls.filter((c) => c.command === 'midi_send').every((c) => c.args.port === 'Pads A' || c.args.port === 'Pads B')).toBe(true);
    ledState.setLedProtocol('off');
    await ledFeedback.queueLedUpdate();
    ledState.ledInputPort.value = '';
  });
});
