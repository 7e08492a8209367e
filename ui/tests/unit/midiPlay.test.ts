// MIDI input played through the map over the real keyboard registry and playing
// model: the default map and the controller grids, direct play, the sustain
// pedal, per-port velocity statistics, Launchpad buttons sent as controllers,
// the LED hooks and the subscription's end.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MidiInputEvent } from '../../src/generated/commands';
import { LedState } from '../../src/free/lights/ledProtocol';
import { MidiMapStore } from '../../src/free/midi/midiMapStore';
import { launchpadButtonNote, MidiPlay, pagePlayActions } from '../../src/free/midi/midiPlay';
import { KeyboardPlay } from '../../src/free/play/keyboard';
import { pageStorage } from '../../src/free/store/pageStorage';
import { makeHarness, MemoryStorage, type PlayHarness } from '../support/playHarness';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

interface Rig extends PlayHarness {
  keys: KeyboardPlay;
  map: MidiMapStore;
  leds: LedState;
  midi: MidiPlay;
  hooks: string[];
  menusOpen: boolean;
  on(note: number, velocity?: number, port?: string): void;
  off(note: number, port?: string): void;
  cc(controller: number, value: number, port?: string): void;
  /** The code a held "midi:" input stands for. */
  held(note: number): string | undefined;
  commands(): string[];
  presses(): any[];
}

function rig(): Rig {
  const h = makeHarness();
  const hookCalls: string[] = [];
  const state = { menusOpen: false };
  const keys = new KeyboardPlay({
    store: h.store,
    play: h.play,
    hooks: {
      toggleRecording: () => void hookCalls.push('toggleRecording'),
      settingsOpen: () => state.menusOpen,
    },
  });
  const leds = new LedState(pageStorage(() => new MemoryStorage()));
  const map = new MidiMapStore({ storage: pageStorage(() => new MemoryStorage()), setLedProtocol: (id) => leds.setLedProtocol(id) });
  const midi = new MidiPlay({ map, leds, actions: pagePlayActions({ keys, play: h.play, humaniser: h.humaniser, store: h.store }) });
  const event = (status: number, note: number, velocity: number, port: string): MidiInputEvent => ({
    timestamp: 0, status, note, velocity, port, channel: 3,
  });
  const r: Rig = {
    ...h,
    keys,
    map,
    leds,
    midi,
    hooks: hookCalls,
    get menusOpen() {
      return state.menusOpen;
    },
    set menusOpen(v: boolean) {
      state.menusOpen = v;
    },
    on: (note, velocity = 90, port = 'Keys') => midi.handleMidiInput(event(144, note, velocity, port)),
    off: (note, port = 'Keys') => midi.handleMidiInput(event(128, note, 0, port)),
    cc: (controller, value, port = 'Keys') => midi.handleMidiInput(event(176, controller, value, port)),
    held: (note) => keys.heldInputs.get(`midi:${note}`)?.code,
    commands: () => h.sent.map((c) => c.command),
    presses: () => h.sent.filter((c) => c.command === 'free_press').map((c) => c.args),
  };
  return r;
}

describe('the default map', () => {
  it('plays 60 as the low riff pad and 61 as chord 6', () => {
    const r = rig();
    r.on(60);
    expect(r.held(60)).toBe('ArrowLeft');
    expect(r.keys.riffLit.value.low).toBe(true);
    r.on(61);
    expect(r.held(61)).toBe('Digit6');
    expect(r.presses()[1].source.kind).toBe('chord');
    // chord numbers count from 0
    expect(r.presses()[1].source.token.chord).toBe(5);
    r.off(60);
    r.off(61);
    expect(r.keys.heldInputs.size).toBe(0);
    expect(r.commands().filter((c) => c === 'free_press_end')).toHaveLength(2);
  });

  it.each([66, 30])('holds shift while note %i is down', (note) => {
    const r = rig();
    r.on(note);
    expect(r.store.shiftHeld.value).toBe(true);
    r.off(note);
    expect(r.store.shiftHeld.value).toBe(false);
  });

  it('plays an unmapped note as itself, at the velocity it came with', () => {
    const r = rig();
    r.on(20, 77);
    expect(r.presses()).toEqual([expect.objectContaining({ group: 'melody', source: { kind: 'note', note: 20 }, velocities: [77] })]);
    expect(r.keys.heldInputs.size).toBe(0);
    r.off(20);
    expect(r.commands()).toContain('free_press_end');
  });

  it('plays every note as itself with direct play on', () => {
    const r = rig();
    r.map.setMidiDirect(true);
    r.on(60, 64);
    r.on(61, 65);
    expect(r.presses().map((p) => p.source)).toEqual([{ kind: 'note', note: 60 }, { kind: 'note', note: 61 }]);
    expect(r.keys.heldInputs.size).toBe(0);
  });

  it('ignores a second note-on of a held mapped note, and restarts a held direct note', () => {
    const r = rig();
    r.on(61);
    r.on(61);
    expect(r.presses()).toHaveLength(1);
    r.on(20);
    r.on(20);
    expect(r.presses()).toHaveLength(3);
    expect(r.commands().filter((c) => c === 'free_press_end')).toHaveLength(1);
  });

  it('plays melody and bass targets from the key\'s rows', () => {
    const r = rig();
    r.on(69);
    r.on(71);
    r.map.setMidiMapEntry(100, 'B02');
    r.on(100);
    expect([r.held(69), r.held(71), r.held(100)]).toEqual(['row:bass', 'row:low', 'row:bass']);
    expect(r.presses().map((p) => p.group)).toEqual(['melody', 'melody', 'melody']);
  });

  it('runs the command targets without holding them', () => {
    const r = rig();
    r.on(78);
    expect(r.store.range.value).toBe(0);
    r.on(82);
    expect(r.store.range.value).toBe(1);
    r.map.setMidiMapEntry(10, 'cmd9');
    r.map.setMidiMapEntry(11, 'cmd0');
    r.map.setMidiMapEntry(12, 'esc');
    const trigger = r.store.chordTrigger.value;
    r.on(10);
    expect(r.store.chordTrigger.value).not.toBe(trigger);
    r.on(11);
    r.menusOpen = true;
    r.on(11);
    expect(r.hooks).toEqual(['toggleRecording']);
    r.on(12);
    expect(r.commands()).toContain('free_kill_all');
    expect(r.midi.mappedNotes.size).toBe(0);
    expect(r.presses()).toHaveLength(0);
  });

  it('counts a note whose target plays nothing as mapped and held', () => {
    const r = rig();
    r.map.setMidiMapEntry(5, 'none');
    r.on(5);
    expect(r.midi.mappedNotes.has(5)).toBe(true);
    expect(r.presses()).toHaveLength(0);
  });
});

describe('controller grids', () => {
  it.each<[string, number, number, string]>([
    ['launchpad', 0, 21, 'Digit1'],
    ['launchpad', 0, 11, 'Space'],
    ['launchpad', 0, 12, 'Digit8'],
    ['launchpad', 0, 91, 'Minus'],
    ['fire', 0, 54 + 48 + 4, 'Space'],
    ['fire', 0, 54 + 32 + 4, 'Digit1'],
    ['fire', 0, 54 + 48, 'row:bass'],
    ['fire', 0, 48, 'Digit8'],
    ['apc25', 0, 8, 'Digit1'],
    ['apc25', 0, 48, 'row:low'],
    ['lightpad', 0, 0, 'Digit9'],
    ['lightpad', 0, 20, 'Space'],
    ['lightpad', 0, 8, 'Digit7'],
    ['pads4', 36, 36, 'Space'],
    ['pads4', 60, 60 + 8, 'Digit5'],
    ['grid8', 0, 36 + 8, 'Digit1'],
  ])('the %s preset (start %i) plays note %i as %s', (preset, start, note, code) => {
    const r = rig();
    if (preset === 'pads4') r.map.setPads4Start(start);
    else r.map.chooseMidiMapPreset(preset);
    r.on(note);
    expect(r.held(note)).toBe(code);
  });

  it('plays the shifted seventh of a Launchpad as the shifted chord', () => {
    const r = rig();
    r.map.chooseMidiMapPreset('launchpad');
    r.on(28);
    expect(r.held(28)).toBe('Digit7');
    // the shifted seventh of a major key is chord 9 of the table
    expect(r.presses()[0].source.token.chord).toBe(9);
    expect(r.store.shiftHeld.value).toBe(false);
  });

  it('sets the LED protocol that goes with the controller', () => {
    const r = rig();
    r.map.chooseMidiMapPreset('fire');
    expect(r.leds.protocol.value).toBe('fire');
    r.map.chooseMidiMapPreset('grid8');
    expect(r.leds.protocol.value).toBe('fire');
  });
});

describe('the sustain pedal', () => {
  it('keeps a released chord sounding until the pedal goes up', () => {
    const r = rig();
    r.cc(64, 127);
    r.on(61);
    r.off(61);
    expect(r.held(61)).toBe('Digit6');
    expect(r.commands()).not.toContain('free_press_end');
    r.cc(64, 100);
    expect(r.held(61)).toBe('Digit6');
    r.cc(64, 0);
    expect(r.held(61)).toBeUndefined();
    expect(r.commands().filter((c) => c === 'free_press_end')).toHaveLength(1);
  });

  it('releases function keys at once', () => {
    const r = rig();
    r.cc(64, 64);
    r.on(68);
    expect(r.store.modHeld.value).toBe(true);
    r.off(68);
    expect(r.store.modHeld.value).toBe(false);
    expect(r.midi.pedalHeldNotes.size).toBe(0);
  });

  it('releases a held press first when its note is struck again', () => {
    const r = rig();
    r.cc(64, 127);
    r.on(61);
    r.off(61);
    r.on(61);
    const ends = r.sent.filter((c) => c.command === 'free_press_end');
    expect(ends.map((c) => c.args.id)).toEqual([r.presses()[0].id]);
    expect(r.presses()).toHaveLength(2);
    expect(r.midi.pedalHeldNotes.has(61)).toBe(false);
    r.cc(64, 0);
    expect(r.held(61)).toBe('Digit6');
  });

  it('holds direct notes too, and keeps a note still down when the pedal lifts', () => {
    const r = rig();
    r.map.setMidiDirect(true);
    r.cc(64, 127);
    r.on(60);
    r.off(60);
    r.on(62);
    r.off(62);
    r.on(62);
    r.cc(64, 0);
    const ends = r.sent.filter((c) => c.command === 'free_press_end').map((c) => c.args.id);
    const ids = r.presses().map((p) => p.id);
    expect(ends).toEqual([ids[1], ids[0]]);
    expect(r.midi.directPresses.has(62)).toBe(true);
  });
});

describe('velocity statistics', () => {
  it('trusts a fixed velocity twice, then humanises until it varies', () => {
    const r = rig();
    const seen = [100, 100, 100, 100, 90, 100].map((v) => r.midi.midiVelocityFor('Pads', v));
    expect(seen).toEqual([100, 100, null, null, 90, 100]);
  });

  it('humanises 127 from the first note and keeps ports apart', () => {
    const r = rig();
    expect([127, 127].map((v) => r.midi.midiVelocityFor('Pads', v))).toEqual([null, null]);
    expect(r.midi.midiVelocityFor('Keys', 127)).toBeNull();
    expect(r.midi.midiVelocityFor('Keys', 60)).toBe(60);
    expect(r.midi.midiVelocityFor('Other', 0)).toBe(1);
  });

  it('hands humanised notes to the humaniser', () => {
    const r = rig();
    for (let i = 0; i < 4; i += 1) {
      r.on(20, 100);
      r.off(20);
    }
    const v = r.presses().map((p) => p.velocities[0]);
    expect(v.slice(0, 2)).toEqual([100, 100]);
    expect(v.slice(2).every((x) => x >= 50 && x <= 95)).toBe(true);
  });
});

describe('Launchpad controllers', () => {
  it('turns a Launchpad X controller 19 into note 19 when it is mapped', () => {
    const r = rig();
    r.cc(19, 127, 'Launchpad X LPX MIDI');
    expect(r.held(19)).toBeUndefined();
    r.map.setMidiMapEntry(19, '3');
    r.cc(19, 127, 'Launchpad X LPX MIDI');
    expect(r.held(19)).toBe('Digit3');
    expect(r.leds.pressedNotes.has(19)).toBe(true);
    r.cc(19, 0, 'Launchpad X LPX MIDI');
    expect(r.held(19)).toBeUndefined();
  });

  it('reads the MK2\'s top row 104 as 91', () => {
    const r = rig();
    r.map.chooseMidiMapPreset('launchpad');
    const key = r.store.key.value;
    r.cc(104, 127, 'Launchpad MK2');
    expect(r.held(91)).toBe('Minus');
    expect(r.store.key.value).not.toBe(key);
  });

  it('never turns controllers into notes without "launchpad" in the port name', () => {
    const r = rig();
    r.map.setMidiMapEntry(19, '3');
    r.cc(19, 127, 'Pad Controller');
    expect(r.keys.heldInputs.size).toBe(0);
    expect(r.sent).toHaveLength(0);
  });

  it.each<[number, string, number | null]>([
    [19, 'Launchpad X', 19],
    [89, 'Launchpad Pro', 89],
    [99, 'Launchpad Mini MK3', 99],
    [18, 'Launchpad X', null],
    [100, 'Launchpad X', null],
    [104, 'Launchpad MK2', 91],
    [111, 'Launchpad MK2', 98],
    [104, 'Launchpad X', null],
    [19, 'Launchpad', null],
  ])('controller %i on %s is button %j', (controller, port, button) => {
    expect(launchpadButtonNote(controller, port)).toBe(button);
  });
});

describe('the play state', () => {
  it('tells the LED feedback the port and the held pads', () => {
    const r = rig();
    r.on(61, 90, 'LUMI Keys BLOCK');
    expect(r.leds.ledInputPort.value).toBe('LUMI Keys BLOCK');
    expect(r.leds.pressedNotes.has(61)).toBe(true);
    r.on(62, 90, '');
    expect(r.leds.ledInputPort.value).toBe('LUMI Keys BLOCK');
    r.off(61);
    expect(r.leds.pressedNotes.has(61)).toBe(false);
  });

  it('ignores events without a payload and other statuses', () => {
    const r = rig();
    r.midi.handleMidiInput(null);
    r.midi.handleMidiInput({ timestamp: 0, status: 224, note: 0, velocity: 64, port: 'Keys', channel: 0 });
    expect(r.sent).toHaveLength(0);
  });

  it('listens until unsubscribed, then forgets every held note', async () => {
    const r = rig();
    let handler: ((payload: MidiInputEvent | null) => void) | null = null;
    let stopped = 0;
    const stop = await r.midi.subscribeMidiInput(async (h) => {
      handler = h;
      return () => void (stopped += 1);
    });
    handler!({ timestamp: 0, status: 144, note: 66, velocity: 100, port: 'Keys', channel: 0 });
    r.cc(64, 127);
    expect(r.store.shiftHeld.value).toBe(true);
    stop();
    expect(stopped).toBe(1);
    expect(r.store.shiftHeld.value).toBe(false);
    expect([r.midi.mappedNotes.size, r.midi.heldMidiNotes.size, r.midi.pedalDown]).toEqual([0, 0, false]);
    expect(r.midi.midiVelocityFor('Keys', 50)).toBe(50);
  });

  it('answers a function that does nothing when the subscription fails', async () => {
    const r = rig();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = await r.midi.subscribeMidiInput(async () => {
      throw new Error('no events');
    });
    r.on(66);
    stop();
    expect(r.store.shiftHeld.value).toBe(true);
    warn.mockRestore();
    const outside = await r.midi.subscribeMidiInput(async () => null);
    outside();
    expect(r.store.shiftHeld.value).toBe(true);
  });
});
