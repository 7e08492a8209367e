// Controller LED feedback over a recording shell: the protocol setting, the
// colour rules, finding the LED port, the update queue sending only changes,
// target changes turning LEDs off, the Fire's full pad message, and the BLOCKS
// keep-alive and Lightpad upload timers under fake timers.

import { signal } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ledColour, ledColours } from '../../src/free/lights/ledColours';
import { LedFeedback } from '../../src/free/lights/ledFeedback';
import {
  BLOCKS_KEEP_ALIVE,
  BLOCKS_START,
  BLOCKS_STOP,
  blocksEvent,
  launchpadLeds,
  programPackets,
  type Message,
} from '../../src/free/lights/ledMessages';
import { LedPortFinder, outputForInput } from '../../src/free/lights/ledPort';
import { LED_PROTOCOLS, LedState } from '../../src/free/lights/ledProtocol';
import { MidiMapStore } from '../../src/free/midi/midiMapStore';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('LED protocol setting', () => {
  it('lists eight protocols with their labels', () => {
    expect(LED_PROTOCOLS.map((p) => p.id)).toEqual(['off', 'launchpad', 'apc', 'fire', 'push', 'lumi', 'lightpad', 'note']);
    expect(LED_PROTOCOLS.find((p) => p.id === 'note')!.label).toBe('generic style (note colours)');
  });

  it('stores known ids only and reads them back', () => {
    const backend = new MemoryStorage();
    const state = new LedState(pageStorage(() => backend));
    state.setLedProtocol('push');
    state.setLedProtocol('bogus');
    expect(state.protocol.value).toBe('push');
    expect(backend.data.get('quiravo-free.lights')).toBe('push');
    const again = new LedState(pageStorage(() => backend));
    again.load();
    expect(again.protocol.value).toBe('push');
    backend.setItem('quiravo-free.lights', 'strobe');
    const third = new LedState(pageStorage(() => backend));
    third.load();
    expect(third.protocol.value).toBe('off');
  });

  it('counts changes of the held pads and keeps the latest input port', () => {
    const state = new LedState(pageStorage(() => null));
    state.setPadPressed(5, true);
    state.setPadPressed(5, true);
    state.setPadPressed(6, false);
    expect(state.pressedTick.value).toBe(1);
    state.noteLedInputPort('A');
    state.noteLedInputPort('');
    expect(state.ledInputPort.value).toBe('A');
  });
});

describe('LED colours', () => {
  const input = (extra: Partial<Parameters<typeof ledColour>[2]> = {}) => ({
    map: {},
    isFillerNote: (note: number, target: string) => target === '8' && note === 1,
    pressedNotes: new Set([10, 11]),
    key: 'C',
    shiftHeld: false,
    ...extra,
  });

  it.each([
    [0, 'none', 'off'],
    [1, '8', 'off'],
    [2, '8', 'white'],
    [10, '9', 'lit'],
    [11, '1', 'white'],
    [3, 'M05', 'dimyellow'],
    [3, 'B02', 'dimyellow'],
    [3, 'space', 'dimred'],
    [3, 'cmd1', 'white'],
    [3, '1', 'yellow'],
    [3, '2', 'blue'],
    [3, '3', 'red'],
    [3, '^7', 'red'],
  ])('note %i mapped to %s shows %s in C', (note, target, colour) => {
    expect(ledColour(note, target, input())).toBe(colour);
  });

  it('follows the key and the shift', () => {
    expect(ledColour(3, '2', input({ key: 'Am' }))).toBe('red');
    expect(ledColour(3, '^2', input({ key: 'Am' }))).toBe('red');
    // a shifted pad without a shifted chord keeps its colour
    expect(ledColour(3, '6', input({ shiftHeld: true }))).toBe('yellow');
    expect(ledColour(3, '7', input({ shiftHeld: true }))).toBe('red');
    const wanted = ledColours(input({ map: { 4: '1', 5: 'none' } }));
    expect([...wanted]).toEqual([[4, 'yellow'], [5, 'off']]);
  });
});

describe('LED port', () => {
  it.each<[string, string[], string | null]>([
    ['Keystation 49', ['Keystation 49', 'Other'], 'Keystation 49'],
    ['keystation   49 ', ['Other', 'Keystation 49'], 'Keystation 49'],
    ['Pads MIDI Out', ['Pads MIDI In'], 'Pads MIDI In'],
    ['Pads Output', ['Pads Input'], 'Pads Input'],
    ['LUMI Keys BLOCK', ['MIDIOUT2 (LUMI Keys BLOCK)'], 'MIDIOUT2 (LUMI Keys BLOCK)'],
    ['LUMI Keys BLOCK', ['Port of LUMI Keys BLOCK 2'], 'Port of LUMI Keys BLOCK 2'],
    ['Lightpad BLOCK ABC', ['Lightpad BLOCK'], 'Lightpad BLOCK'],
    ['Lightpad', ['pad'], null],
    ['Nothing', ['Other'], null],
    ['', ['Other'], null],
  ])('input %j finds output %j', (input, outputs, found) => {
    expect(outputForInput(input, outputs)).toBe(found);
  });

  it.each<[string, string, string[], string | null]>([
    ['launchpad', 'Launchpad X LPX MIDI In', ['Launchpad X LPX MIDI Out', 'Launchpad Pro DAW', 'Launchpad X LPX DAW Out'], 'Launchpad X LPX DAW Out'],
    ['launchpad', 'Other', ['Launchpad Pro DAW', 'Launchpad X LPX DAW Out'], 'Launchpad Pro DAW'],
    ['apc', '', ['APC mini mk2 Notes', 'APC mini mk2 Control'], 'APC mini mk2 Control'],
    ['push', '', ['Ableton Push 2 Live Port', 'Ableton Push 2 User Port', 'Push Control'], 'Ableton Push 2 User Port'],
    ['fire', '', ['FireWire Device', 'FL STUDIO FIRE'], 'FL STUDIO FIRE'],
    ['fire', 'Keys', ['FireWire Device', 'Keys'], 'Keys'],
    ['lumi', '', ['LUMI Keys BLOCK'], null],
  ])('%s with input %j finds %j', async (protocol, input, outputs, found) => {
    const finder = new LedPortFinder(async () => outputs);
    expect(await finder.findLedPort(protocol as never, input)).toBe(found);
  });

  it('remembers found ports without reading the list again', async () => {
    let reads = 0;
    let outputs = ['Pads'];
    const finder = new LedPortFinder(async () => {
      reads += 1;
      return outputs;
    });
    expect(await finder.findLedPort('note', 'Pads')).toBe('Pads');
    outputs = [];
    expect(await finder.findLedPort('note', 'Pads')).toBe('Pads');
    expect(await finder.findLedPort('note', 'Other')).toBeNull();
    expect(await finder.findLedPort('note', 'Other')).toBeNull();
    expect(reads).toBe(3);
  });
});

interface Call {
  command: string;
  args: { port?: string; data?: Message };
}

interface Rig {
  state: LedState;
  map: MidiMapStore;
  key: ReturnType<typeof signal<string>>;
  feedback: LedFeedback;
  calls: Call[];
  outputs: string[];
  failing: Set<string>;
  inside: boolean;
  fire(event: string, payload: number): void;
  listeners(): number;
  /** Sends since the last take, list queries left out. */
  take(): Call[];
  settle(): Promise<void>;
}

function ledRig(outputs: string[], lightpadProgram: number[] = []): Rig {
  const storage = pageStorage(() => new MemoryStorage());
  const state = new LedState(storage);
  const map = new MidiMapStore({ storage, setLedProtocol: (id) => state.setLedProtocol(id) });
  const key = signal('C');
  const calls: Call[] = [];
  const handlers = new Map<string, (payload: number) => void>();
  let taken = 0;
  const rig: Rig = {
    state,
    map,
    key,
    calls,
    outputs,
    failing: new Set(),
    inside: true,
    feedback: null as unknown as LedFeedback,
    fire: (event, payload) => handlers.get(event)?.(payload),
    listeners: () => handlers.size,
    take: () => {
      const sent = calls.slice(taken).filter((c) => c.command !== 'midi_list_ports');
      taken = calls.length;
      return sent;
    },
    settle: async () => {
      await vi.advanceTimersByTimeAsync(0);
      await rig.feedback.idle();
    },
  };
  const invoke = async (command: string, args: object) => {
    calls.push({ command, args: args as Call['args'] });
    if (command === 'midi_list_ports') return { inputs: [], outputs: [...rig.outputs, 7] };
    if (rig.failing.has(command)) throw new Error('port gone');
    return null;
  };
  rig.feedback = new LedFeedback({
    state,
    map,
    key,
    shiftHeld: signal(false),
    invoke: () => (rig.inside ? invoke : null),
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    storedInputPort: () => null,
    programs: { lumi: [], lightpad: lightpadProgram },
  });
  return rig;
}

const data = (calls: Call[]) => calls.map((c) => c.args.data!);

describe('LED updates', () => {
  async function notePads(): Promise<Rig> {
    const r = ledRig(['Pads']);
    r.map.chooseMidiMapPreset('pads4');
    r.state.setLedProtocol('note');
    r.state.noteLedInputPort('Pads');
    r.feedback.startLedFeedback();
    await r.settle();
    return r;
  }

  it('lights every mapped pad at the start, then sends only the pads a key change alters', async () => {
    const r = await notePads();
    const first = r.take();
    expect(first).toHaveLength(16);
    expect(first.every((c) => c.command === 'midi_send' && c.args.port === 'Pads')).toBe(true);
    r.key.value = 'G';
    await r.settle();
    expect(r.take()).toEqual([]);
    r.key.value = 'Am';
    await r.settle();
    // chords 2, 3 and 6 change colour between major and minor keys: notes 41, 42, 45
    expect(data(r.take())).toEqual([[0x90, 41, 5], [0x90, 42, 13], [0x90, 45, 45]]);
  });

  it('shows a held chord pad white and a held function key lit', async () => {
    const r = await notePads();
    r.take();
    r.state.setPadPressed(40, true);
    r.state.setPadPressed(51, true);
    await r.settle();
    expect(data(r.take())).toEqual([[0x90, 40, 3], [0x90, 51, 13]]);
    r.state.setPadPressed(40, false);
    await r.settle();
    expect(data(r.take())).toEqual([[0x90, 40, 13]]);
  });

  it('turns off notes that leave the map', async () => {
    const r = await notePads();
    r.take();
    r.map.setMidiMapEntry(40, null);
    await r.settle();
    expect(data(r.take())).toEqual([[0x90, 40, 0]]);
    expect(r.feedback.current!.sent.has(40)).toBe(false);
  });

  it('turns lit LEDs off and stops the controller when the protocol goes off', async () => {
    const r = ledRig(['Launchpad X LPX MIDI Out', 'Launchpad X LPX DAW Out']);
    r.map.chooseMidiMapPreset('launchpad');
    r.state.noteLedInputPort('Launchpad X LPX MIDI In');
    r.feedback.startLedFeedback();
    await r.settle();
    const start = r.take();
    expect(start.map((c) => c.args.port)).toEqual(['Launchpad X LPX DAW Out', 'Launchpad X LPX DAW Out']);
    expect(start[0].args.data).toEqual([0xf0, 0x00, 0x20, 0x29, 0x02, 0x0c, 0x0e, 0x01, 0xf7]);
    const lit = [...r.feedback.current!.sent].filter(([, c]) => c !== 'off').map(([note]) => ({ note, colour: 'off' as const }));
    r.state.setLedProtocol('off');
    await r.settle();
    expect(data(r.take())).toEqual([
      ...launchpadLeds('Launchpad X', lit),
      [0xf0, 0x00, 0x20, 0x29, 0x02, 0x0c, 0x0e, 0x00, 0xf7],
    ]);
    expect(r.feedback.current).toBeNull();
    r.key.value = 'Am';
    await r.settle();
    expect(r.take()).toEqual([]);
  });

  it('ends the old controller before starting a new one', async () => {
    const r = ledRig(['Launchpad X LPX DAW Out', 'Ableton Push 2 User Port']);
    r.map.chooseMidiMapPreset('launchpad');
    r.feedback.startLedFeedback();
    await r.settle();
    r.take();
    r.map.choosePresetForLedProtocol('push');
    await r.settle();
    const sent = r.take();
    const standalone = sent.findIndex((c) => c.args.data![6] === 0x0e && c.args.data![7] === 0x00);
    const pushStarts = sent.findIndex((c) => c.args.port === 'Ableton Push 2 User Port');
    expect(sent.slice(0, standalone + 1).every((c) => c.args.port === 'Launchpad X LPX DAW Out')).toBe(true);
    expect(standalone).toBeGreaterThan(0);
    expect(pushStarts).toBe(standalone + 1);
  });

  it('sends every lit pad of a Fire on any pad change, and buttons alone', async () => {
    const r = ledRig(['FL STUDIO FIRE']);
    r.map.chooseMidiMapPreset('fire');
    r.state.noteLedInputPort('FL STUDIO FIRE');
    r.feedback.startLedFeedback();
    await r.settle();
    r.take();
    r.state.setPadPressed(54, true);
    await r.settle();
    const pads = r.take();
    expect(pads).toHaveLength(1);
    // 64 pads of 4 bytes: the count 256 as 02 00
    expect(pads[0].args.data!.slice(0, 7)).toEqual([0xf0, 0x47, 0x7f, 0x43, 0x65, 0x02, 0x00]);
    r.state.setPadPressed(44, true);
    await r.settle();
    expect(data(r.take())).toEqual([[0xb0, 44, 3]]);
  });

  it('warns about a failed send and goes on with the next', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = ledRig(['Pads']);
    r.failing.add('midi_send');
    r.map.chooseMidiMapPreset('pads4');
    r.state.setLedProtocol('note');
    r.state.noteLedInputPort('Pads');
    r.feedback.startLedFeedback();
    await r.settle();
    expect(r.take()).toHaveLength(16);
    expect(warn).toHaveBeenCalledWith('[free-lights] midi_send failed', expect.any(Error));
    expect(r.feedback.current!.sent.size).toBe(16);
  });

  it('sends nothing outside the shell', async () => {
    const r = ledRig(['Pads']);
    r.inside = false;
    r.state.setLedProtocol('note');
    r.state.noteLedInputPort('Pads');
    r.feedback.startLedFeedback();
    await r.settle();
    expect(r.calls).toEqual([]);
    expect(r.feedback.current).toBeNull();
  });

  it('unsubscribes and turns the LEDs off when stopped', async () => {
    const r = ledRig(['Pads']);
    r.map.chooseMidiMapPreset('pads4');
    r.state.setLedProtocol('note');
    r.state.noteLedInputPort('Pads');
    const stop = r.feedback.startLedFeedback();
    await r.settle();
    expect(r.listeners()).toBe(2);
    r.take();
    stop();
    await r.settle();
    const off = data(r.take());
    expect(off).toHaveLength(16);
    expect(off.every((m) => m[0] === 0x90 && m[2] === 0)).toBe(true);
    expect(r.listeners()).toBe(0);
    r.key.value = 'Am';
    await r.settle();
    expect(r.take()).toEqual([]);
  });
});

describe('BLOCKS devices', () => {
  it('starts no LUMI without an input port, and drives it once one is known', async () => {
    const r = ledRig(['LUMI Keys BLOCK']);
    r.state.setLedProtocol('lumi');
    const stop = r.feedback.startLedFeedback();
    await r.settle();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.take()).toEqual([]);

    r.state.noteLedInputPort('LUMI Keys BLOCK');
    await r.settle();
    const start = r.take();
    expect(start.every((c) => c.command === 'lumi_send_sysex')).toBe(true);
    expect(data(start.slice(0, 2))).toEqual([BLOCKS_START, blocksEvent(200, 0)]);
    // the default map lights 88 keys, three to a packet
    expect(start).toHaveLength(2 + Math.ceil(88 / 3));

    await vi.advanceTimersByTimeAsync(1500);
    expect(data(r.take())).toEqual([BLOCKS_KEEP_ALIVE, BLOCKS_KEEP_ALIVE, BLOCKS_KEEP_ALIVE]);

    stop();
    await r.settle();
    const end = r.take();
    expect(end[end.length - 1].args.data).toEqual(BLOCKS_STOP);
    expect(r.listeners()).toBe(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.take()).toEqual([]);
  });

  async function lightpad(program: number[] = []): Promise<Rig> {
    const r = ledRig(['Lightpad BLOCK'], program);
    r.map.chooseMidiMapPreset('lightpad');
    r.state.noteLedInputPort('Lightpad BLOCK');
    r.feedback.startLedFeedback();
    await r.settle();
    return r;
  }

  const events = (calls: Call[], event: number) =>
    calls.filter((c) => JSON.stringify(c.args.data) === JSON.stringify(blocksEvent(event, 0))).length;
  const ledEvents = (calls: Call[]) => calls.filter((c) => c.args.data!.length === 23 && c.args.data![7] < 25).length;

  it('uploads the program and starts its mode', async () => {
    const program = Array.from({ length: 150 }, (_, i) => i % 128);
    const r = await lightpad(program);
    const start = r.take();
    expect(start.every((c) => c.command === 'lightpad_send_sysex')).toBe(true);
    expect(data(start.slice(0, 5))).toEqual([
      BLOCKS_START,
      ...programPackets(program)!,
      blocksEvent(250, 0),
      blocksEvent(254, 4),
      blocksEvent(255, 0),
    ]);
    expect(start).toHaveLength(5 + 25);
    expect(ledEvents(start)).toBe(25);
  });

  it('asks an unanswering Lightpad for its mode and uploads again', async () => {
    const r = await lightpad();
    r.take();
    await vi.advanceTimersByTimeAsync(2500);
    expect(events(r.take(), 253)).toBe(1);
    await vi.advanceTimersByTimeAsync(500);
    await r.settle();
    const again = r.take().filter((c) => JSON.stringify(c.args.data) !== JSON.stringify(BLOCKS_KEEP_ALIVE));
    expect(again[0].args.data).toEqual(BLOCKS_START);
    expect(ledEvents(again)).toBe(25);
    // the upload restarted the timers: the next question comes 2.5 s later
    await vi.advanceTimersByTimeAsync(2400);
    expect(events(r.take(), 253)).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(events(r.take(), 253)).toBe(1);
  });

  it('stops uploading once the Lightpad reports mode 8', async () => {
    const r = await lightpad();
    r.take();
    r.fire('lightpad-mode-changed', 8);
    await vi.advanceTimersByTimeAsync(10000);
    await r.settle();
    const later = r.take();
    expect(later.every((c) => JSON.stringify(c.args.data) === JSON.stringify(BLOCKS_KEEP_ALIVE))).toBe(true);
    expect(later).toHaveLength(20);
  });

  it('restores another mode and resends every LED', async () => {
    const r = await lightpad();
    r.take();
    r.fire('lightpad-mode-changed', 3);
    await r.settle();
    const sent = r.take();
    expect(data(sent.slice(0, 3))).toEqual([blocksEvent(254, 4), blocksEvent(255, 0), blocksEvent(250, 0)]);
    expect(ledEvents(sent)).toBe(25);
    expect(sent).toHaveLength(3 + 25);
  });

  it('uploads again when the Lightpad\'s index is found', async () => {
    const r = await lightpad();
    r.take();
    r.fire('lightpad-index-discovered', 2);
    await r.settle();
    const sent = r.take();
    expect(sent[0].args.data).toEqual(BLOCKS_START);
    expect(ledEvents(sent)).toBe(25);
  });

  it('ignores Lightpad events while another controller is driven', async () => {
    const r = ledRig(['LUMI Keys BLOCK']);
    r.state.setLedProtocol('lumi');
    r.state.noteLedInputPort('LUMI Keys BLOCK');
    r.feedback.startLedFeedback();
    await r.settle();
    r.take();
    r.fire('lightpad-index-discovered', 2);
    r.fire('lightpad-mode-changed', 3);
    await r.settle();
    expect(r.take()).toEqual([]);
  });
});
