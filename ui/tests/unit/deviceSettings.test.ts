// Device settings: reading the stored choices, applying them at page start in
// order, the lists behind the menu's rows, and the choose actions, with the
// core's answers scripted (failures and missing commands included).

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Invoke } from '../../src/generated/commands';
import {
  DEFAULT_DEVICE_SETTINGS,
  DeviceSettingsStore,
  parseDeviceSettings,
  productPortsFirst,
  resolveMidiOutput,
} from '../../src/free/settings/deviceSettings';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

type Answer = { result: unknown } | { error: string };

/** A call function that answers from a script (unnamed commands answer null) and records every call. */
function scriptedInvoke(script: Record<string, Answer> = {}) {
  const calls: Array<[string, unknown]> = [];
  const invoke = ((command: string, args: unknown) => {
    calls.push([command, args]);
    const answer = script[command];
    if (answer && 'error' in answer) return Promise.reject(answer.error);
    return Promise.resolve(answer ? answer.result : null);
  }) as unknown as Invoke;
  return { invoke, calls };
}

function makeStore(stored: string | null, invoke: Invoke | null) {
  const memory = new MemoryStorage();
  if (stored !== null) memory.setItem('quiravo-free.devices', stored);
  const store = new DeviceSettingsStore({ storage: pageStorage(() => memory), invoke: () => invoke });
  const saved = () => JSON.parse(memory.getItem('quiravo-free.devices') ?? 'null');
  return { store, saved };
}

afterEach(() => vi.restoreAllMocks());

describe('reading the stored settings', () => {
  it.each([
    ['nothing stored', null, DEFAULT_DEVICE_SETTINGS],
    ['text that is not JSON', '{midiOut', DEFAULT_DEVICE_SETTINGS],
    ['a list', '["a"]', DEFAULT_DEVICE_SETTINGS],
    ['empty names', '{"audioOut":"","midiIn":"","midiOut":""}', { audioOut: null, midiIn: null, midiOut: '', midiOutChannel: 1 }],
    ['names', '{"audioOut":"Speakers","midiIn":"Keys","midiOut":"IAC Bus 1","midiOutChannel":16}', { audioOut: 'Speakers', midiIn: 'Keys', midiOut: 'IAC Bus 1', midiOutChannel: 16 }],
    ['a number as a port', '{"midiOut":5,"midiIn":7}', DEFAULT_DEVICE_SETTINGS],
    ['channel 0', '{"midiOutChannel":0}', DEFAULT_DEVICE_SETTINGS],
    ['channel 17', '{"midiOutChannel":17}', DEFAULT_DEVICE_SETTINGS],
    ['channel "3"', '{"midiOutChannel":"3"}', DEFAULT_DEVICE_SETTINGS],
    ['channel 2.5', '{"midiOutChannel":2.5}', DEFAULT_DEVICE_SETTINGS],
    ['channel 3', '{"midiOutChannel":3}', { ...DEFAULT_DEVICE_SETTINGS, midiOutChannel: 3 }],
  ])('%s', (_, text, expected) => {
    expect(parseDeviceSettings(text)).toEqual(expected);
  });
});

describe('output port choice', () => {
  it.each([
    ['"" means all ports even with a product port', '', ['Quiravo Out'], null],
    ['a stored port in the list', 'IAC Bus 1', ['Quiravo Out', 'IAC Bus 1'], 'IAC Bus 1'],
    ['a stored port that is gone falls to the product port', 'Gone', ['IAC', 'my QUIRAVO port'], 'my QUIRAVO port'],
    ['never chosen, no product port', null, ['IAC Bus 1'], null],
    ['never chosen, product port second', null, ['IAC Bus 1', 'Quiravo Out', 'quiravo 2'], 'Quiravo Out'],
  ])('%s', (_, stored, outputs, expected) => {
    expect(resolveMidiOutput(stored, outputs)).toBe(expected);
  });

  it('puts product ports first, each group in its order', () => {
    expect(productPortsFirst(['b', 'Quiravo 2', 'a', 'QUIRAVO 1'])).toEqual(['Quiravo 2', 'QUIRAVO 1', 'b', 'a']);
  });
});

describe('restoring at page start', () => {
  it.each([
    {
      name: 'stored "" asks no list and sends null',
      stored: '{"midiOut":""}',
      outputs: ['Quiravo Out'],
      expected: [
        ['set_midi_input_port', { port: null }],
        ['set_midi_output_port', { port: null }],
        ['free_set_midi_out_channel', { channel: 1 }],
      ],
    },
    {
      name: 'nothing stored picks the "Quiravo" port',
      stored: null,
      outputs: ['IAC Bus 1', 'Quiravo Out'],
      expected: [
        ['set_midi_input_port', { port: null }],
        ['refresh_midi_ports', {}],
        ['get_midi_ports', {}],
        ['set_midi_output_port', { port: 'Quiravo Out' }],
        ['free_set_midi_out_channel', { channel: 1 }],
      ],
    },
    {
      name: 'nothing stored and no product port sends null',
      stored: null,
      outputs: ['IAC Bus 1'],
      expected: [
        ['set_midi_input_port', { port: null }],
        ['refresh_midi_ports', {}],
        ['get_midi_ports', {}],
        ['set_midi_output_port', { port: null }],
        ['free_set_midi_out_channel', { channel: 1 }],
      ],
    },
    {
      name: 'every choice stored',
      stored: '{"audioOut":"Speakers","midiIn":"Keys","midiOut":"IAC Bus 1","midiOutChannel":"3"}',
      outputs: ['IAC Bus 1', 'Quiravo Out'],
      expected: [
        ['set_output_device', { name: 'Speakers' }],
        ['set_midi_input_port', { port: 'Keys' }],
        ['refresh_midi_ports', {}],
        ['get_midi_ports', {}],
        ['set_midi_output_port', { port: 'IAC Bus 1' }],
        ['free_set_midi_out_channel', { channel: 1 }],
      ],
    },
  ])('$name', async ({ stored, outputs, expected }) => {
    const { invoke, calls } = scriptedInvoke({ get_midi_ports: { result: outputs } });
    await makeStore(stored, invoke).store.restore();
    expect(calls).toEqual(expected);
  });

  it('waits for each answer before the next command', async () => {
    const pending: Array<() => void> = [];
    const calls: string[] = [];
    const invoke = ((command: string) => {
      calls.push(command);
      return new Promise((resolve) => pending.push(() => resolve(null)));
    }) as unknown as Invoke;
    const done = makeStore('{"audioOut":"Speakers","midiOut":""}', invoke).store.restore();
    await Promise.resolve();
    expect(calls).toEqual(['set_output_device']);
    pending.shift()!();
    await vi.waitFor(() => expect(calls).toEqual(['set_output_device', 'set_midi_input_port']));
    while (pending.length) {
      pending.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await done;
    expect(calls).toEqual(['set_output_device', 'set_midi_input_port', 'set_midi_output_port', 'free_set_midi_out_channel']);
  });

  it('goes on past commands this build does not have, logging each', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const missing = (name: string) => ({ error: `command ${name} is not available yet` });
    const { invoke, calls } = scriptedInvoke({
      set_midi_input_port: missing('set_midi_input_port'),
      refresh_midi_ports: missing('refresh_midi_ports'),
      get_midi_ports: missing('get_midi_ports'),
    });
    await makeStore(null, invoke).store.restore();
    expect(calls.map(([name]) => name)).toEqual(['set_midi_input_port', 'refresh_midi_ports', 'get_midi_ports', 'set_midi_output_port', 'free_set_midi_out_channel']);
    expect(calls[3][1]).toEqual({ port: null });
    expect(warn.mock.calls.map((args) => args[0])).toEqual([
      '[free-devices] set_midi_input_port failed',
      '[free-devices] refresh_midi_ports failed',
      '[free-devices] get_midi_ports failed',
    ]);
    expect(warn.mock.calls[0][1]).toBe('command set_midi_input_port is not available yet');
  });

  it('sends nothing outside the shell', async () => {
    const { store } = makeStore('{"audioOut":"Speakers"}', null);
    await store.restore();
    expect(await store.listAudioOutputs()).toEqual([]);
    expect(await store.listMidiInputs()).toEqual({ real: [], virtual: [] });
  });
});

describe('lists and choices', () => {
  it('keeps the text elements of the lists and asks for rescans first', async () => {
    const { invoke, calls } = scriptedInvoke({
      list_output_devices: { result: ['Speakers', 3, null, 'USB'] },
      get_output_device: { result: '' },
      get_midi_input_ports: { result: ['Keys', { name: 'x' }] },
      get_midi_virtual_input_ports: { result: 'not a list' },
      get_midi_ports: { result: ['Out A'] },
    });
    const { store } = makeStore(null, invoke);
    expect(await store.listAudioOutputs()).toEqual(['Speakers', 'USB']);
    expect(await store.currentAudioOutput()).toBeNull();
    expect(await store.listMidiInputs()).toEqual({ real: ['Keys'], virtual: [] });
    expect(await store.listMidiOutputs()).toEqual(['Out A']);
    const names = calls.map(([name]) => name);
    expect(names.indexOf('refresh_midi_input')).toBeLessThan(names.indexOf('get_midi_input_ports'));
    expect(names.indexOf('refresh_midi_ports')).toBeLessThan(names.indexOf('get_midi_ports'));
  });

  it('stores each choice before sending it, and keeps it when the command fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { invoke, calls } = scriptedInvoke({ set_output_device: { error: 'no such device' } });
    const { store, saved } = makeStore('{"midiOut":"IAC"}', invoke);
    await store.chooseAudioOutput('USB');
    await store.chooseMidiInput(null);
    await store.chooseMidiOutput(null);
    await store.chooseMidiOutChannel(17);
    expect(saved()).toEqual({ audioOut: 'USB', midiIn: null, midiOut: '', midiOutChannel: 1 });
    await store.chooseMidiOutChannel(9);
    await store.chooseAudioOutput(null);
    expect(saved()).toEqual({ audioOut: null, midiIn: null, midiOut: '', midiOutChannel: 9 });
    expect(calls).toEqual([
      ['set_output_device', { name: 'USB' }],
      ['load_menu_settings', {}],
      ['save_menu_settings', { json: '{"modeSetup_audioOutputDevice":"USB"}' }],
      ['set_midi_input_port', { port: null }],
      ['set_midi_output_port', { port: null }],
      ['free_set_midi_out_channel', { channel: 1 }],
      ['free_set_midi_out_channel', { channel: 9 }],
      ['set_output_device', { name: null }],
      ['load_menu_settings', {}],
      ['save_menu_settings', { json: '{}' }],
    ]);
  });
});

describe('the output choice for the next start', () => {
  const KEY = 'modeSetup_audioOutputDevice';
  it.each([
    { name: 'no settings file yet', file: null, choice: 'TestB', saved: { [KEY]: 'TestB' } },
    {
      name: 'the other keys stay',
      file: '{"audioSecondLocation":"/music/more","modeSetup_audioBufferSize":512}',
      choice: 'TestB',
      saved: { audioSecondLocation: '/music/more', modeSetup_audioBufferSize: 512, [KEY]: 'TestB' },
    },
    { name: 'another choice replaces it', file: `{"${KEY}":"TestA","x":1}`, choice: 'TestB', saved: { [KEY]: 'TestB', x: 1 } },
    { name: 'the system default removes it', file: `{"${KEY}":"TestA","x":1}`, choice: null, saved: { x: 1 } },
    { name: 'a file that is not an object stays', file: '["a"]', choice: 'TestB', saved: undefined },
    { name: 'a file that is not JSON stays', file: '{"x":', choice: 'TestB', saved: undefined },
  ])('$name', async ({ file, choice, saved }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { invoke, calls } = scriptedInvoke({ load_menu_settings: { result: file } });
    await makeStore(null, invoke).store.chooseAudioOutput(choice);
    const saves = calls.filter(([name]) => name === 'save_menu_settings');
    if (saved === undefined) {
      expect(saves).toEqual([]);
    } else {
      expect(saves).toHaveLength(1);
      expect(JSON.parse((saves[0][1] as { json: string }).json)).toEqual(saved);
    }
  });

  it('leaves the file alone when it cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { invoke, calls } = scriptedInvoke({ load_menu_settings: { error: 'read failed' } });
    const { store, saved } = makeStore(null, invoke);
    await store.chooseAudioOutput('TestB');
    expect(calls.map(([name]) => name)).toEqual(['set_output_device', 'load_menu_settings']);
    expect(saved().audioOut).toBe('TestB');
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('writes quick choices one after the other, the last one winning', async () => {
    let file: string | null = '{"x":1}';
    const invoke = ((command: string, args: { json?: string }) => {
      if (command === 'load_menu_settings') return new Promise((resolve) => setTimeout(() => resolve(file), 5));
      if (command === 'save_menu_settings') file = args.json ?? null;
      return Promise.resolve(null);
    }) as unknown as Invoke;
    const { store } = makeStore(null, invoke);
    await Promise.all([store.chooseAudioOutput('TestA'), store.chooseAudioOutput('TestB')]);
    expect(JSON.parse(file ?? 'null')).toEqual({ x: 1, [KEY]: 'TestB' });
  });
});
