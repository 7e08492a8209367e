// The free-play store: defaults, what is taken from storage, the chord-trigger
// migration, the automatic sustain profile and the commands it sends.

import { beforeEach, describe, expect, it } from 'vitest';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { pageStorage, type KeyValueStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

class BrokenStorage implements KeyValueStorage {
  getItem(): string | null {
    throw new Error('storage refused');
  }
  setItem(): void {
    throw new Error('quota exceeded');
  }
  removeItem(): void {
    throw new Error('storage refused');
  }
}

let memory: MemoryStorage;
let sent: Array<[string, unknown]>;
let info: InstrumentInfo;

function makeStore(stored: Record<string, string> = {}, backend: KeyValueStorage | null = null): FreePlayStore {
  memory = new MemoryStorage();
  for (const [name, value] of Object.entries(stored)) memory.setItem(`quiravo-free.${name}`, value);
  const chosen = backend ?? memory;
  return new FreePlayStore({ storage: pageStorage(() => chosen), send: (command, args) => sent.push([command, args]), info });
}

function loaded(stored: Record<string, string> = {}): FreePlayStore {
  const store = makeStore(stored);
  store.load();
  return store;
}

const sustain = (store: FreePlayStore) => [store.chordSustain.value, store.melodySustain.value, store.melodyMono.value, store.holdKillsSustain.value];
const stored = (name: string) => memory.getItem(`quiravo-free.${name}`);

beforeEach(() => {
  sent = [];
  info = new InstrumentInfo();
});

describe('loading at page start', () => {
  it('starts from the defaults when nothing is stored', () => {
    const store = loaded();
    expect({
      key: store.key.value,
      formMode: store.formMode.value,
      range: store.range.value,
      padMods: store.padMods.value,
      instrument: store.instrument.value,
      volume: store.volume.value,
      loaded: store.loaded.value,
      chordTrigger: store.chordTrigger.value,
      humanise: store.humanise.value,
      padView: store.padView.value,
      auto: store.auto.value,
    }).toEqual({
      key: 'C',
      formMode: 'triad',
      range: 1,
      padMods: [false, false, false, false, false, false, false],
      instrument: 'upright2',
      volume: 0,
      loaded: null,
      chordTrigger: 'on',
      humanise: true,
      padView: 'letters',
      auto: true,
    });
    expect(sustain(store)).toEqual([true, true, false, false]);
  });

  it.each([
    ['-31', 0],
    ['5', 0],
    ['-12.5', -12.5],
    ['-30', -30],
    ['0', 0],
    ['loud', 0],
    ['', 0],
    ['Infinity', 0],
  ])('takes a stored volume of %j as %d', (text, volume) => {
    expect(loaded({ volume: text }).volume.value).toBe(volume);
  });

  it('takes the stored instrument and pad view, and ignores an unknown pad view', () => {
    expect(loaded({ instrument: 'tonewheel', padView: 'numerals' }).instrument.value).toBe('tonewheel');
    expect(loaded({ padView: 'numerals' }).padView.value).toBe('numerals');
    expect(loaded({ padView: 'roman' }).padView.value).toBe('letters');
    expect(loaded({ instrument: '' }).instrument.value).toBe('upright2');
  });

  it.each([
    ['seven booleans', '[true,false,true,false,false,false,true]', [true, false, true, false, false, false, true]],
    ['six entries', '[true,true,true,true,true,true]', null],
    ['a 0 among booleans', '[true,0,true,true,true,true,true]', null],
    ['not JSON', 'true,true', null],
  ])('pad modifiers stored as %s', (_, text, expected) => {
    const store = loaded({ padMods: text });
    expect(store.padMods.value).toEqual(expected ?? new Array(7).fill(false));
  });

  it('with auto on, the profile wins over stored sustain settings and is stored again', () => {
    const store = loaded({ chordSustain: '0', melodyMono: '1', holdKillsSustain: '1' });
    expect(sustain(store)).toEqual([true, true, false, false]);
    expect(['chordSustain', 'melodySustain', 'melodyMono', 'holdKillsSustain'].map(stored)).toEqual(['1', '1', '0', '0']);
  });

  it('with auto off, stored sustain settings are taken and an unstored mono follows the profile', () => {
    const organ = loaded({ auto: '0', instrument: 'rockorgan2', chordSustain: '0', melodySustain: 'x' });
    expect(sustain(organ)).toEqual([false, true, true, false]);
    const piano = loaded({ auto: '0', melodyMono: '1' });
    expect(piano.melodyMono.value).toBe(true);
  });

  it('migrates the old autostrum key', () => {
    let store = loaded({ autostrum: 'S' });
    expect(store.chordTrigger.value).toBe('bass');
    expect(stored('chordTrigger')).toBe('bass');
    expect(stored('autostrum')).toBeNull();

    store = loaded({ autostrum: 'A' });
    expect(store.chordTrigger.value).toBe('on');
    expect(stored('chordTrigger')).toBe('on');

    store = loaded({ autostrum: 'S', chordTrigger: 'off' });
    expect(store.chordTrigger.value).toBe('off');
    expect(stored('chordTrigger')).toBe('off');
    expect(stored('autostrum')).toBeNull();
  });

  it('ignores a stored chord trigger that is not one of the three', () => {
    expect(loaded({ chordTrigger: 'S' }).chordTrigger.value).toBe('on');
  });

  it('works from the defaults when storage throws, and reports nothing', () => {
    const store = makeStore({}, new BrokenStorage());
    expect(() => store.load()).not.toThrow();
    expect(store.volume.value).toBe(0);
    expect(sustain(store)).toEqual([true, true, false, false]);
    expect(() => {
      store.setVolume(-3);
      store.toggleAuto();
      store.setChordTrigger('off');
    }).not.toThrow();
    expect(store.volume.value).toBe(-3);
    expect(store.chordTrigger.value).toBe('off');
  });
});

describe('changing settings', () => {
  it('marks a sustain toggle as overridden only while auto is on', () => {
    const store = loaded();
    store.toggleMelodyMono();
    expect(store.melodyMono.value).toBe(true);
    expect(stored('melodyMono')).toBe('1');
    expect(store.autoOverride.value).toEqual({ chordSustain: false, melodySustain: false, melodyMono: true, holdKillsSustain: false });

    store.toggleAuto();
    expect(store.auto.value).toBe(false);
    expect(stored('auto')).toBe('0');
    expect(sustain(store)).toEqual([true, true, true, false]);
    store.toggleChordSustain();
    expect(store.autoOverride.value.chordSustain).toBe(false);
    expect(stored('chordSustain')).toBe('0');
  });

  it('switching the instrument with auto on sets all four from the new profile and clears the marks', () => {
    const store = loaded();
    store.toggleHoldKillsSustain();
    store.setInstrument('tonewheel');
    expect(sustain(store)).toEqual([true, true, true, true]);
    expect(Object.values(store.autoOverride.value)).toEqual([false, false, false, false]);
    expect(stored('instrument')).toBe('tonewheel');
    store.setInstrument('my_piano', 'chords/pianos');
    expect(sustain(store)).toEqual([true, true, false, false]);
  });

  it('turning auto on again reapplies the profile at once', () => {
    const store = loaded();
    store.toggleAuto();
    store.toggleChordSustain();
    store.toggleMelodyMono();
    expect(sustain(store)).toEqual([false, true, true, false]);
    store.toggleAuto();
    expect(sustain(store)).toEqual([true, true, false, false]);
    expect(stored('chordSustain')).toBe('1');
  });

  it('sends and stores the volume', () => {
    const store = loaded();
    store.setVolume(-7);
    expect(sent).toEqual([['set_volume', { volumeDb: -7 }]]);
    expect(stored('volume')).toBe('-7');
  });

  it('accepts only the three chord triggers and cycles on, bass, off', () => {
    const store = loaded();
    expect(() => store.setChordTrigger('S')).toThrow('not a FREE chord pad trigger: S');
    const seen = [1, 2, 3].map(() => {
      store.cycleChordTrigger();
      return store.chordTrigger.value;
    });
    expect(seen).toEqual(['bass', 'off', 'on']);
    expect(stored('chordTrigger')).toBe('on');
  });

  it('toggles and stores the pad view and the pad modifiers', () => {
    const store = loaded();
    store.togglePadView();
    expect(stored('padView')).toBe('numerals');
    store.padMods.value = [true, false, false, false, false, false, true];
    store.storePadMods();
    expect(JSON.parse(stored('padMods')!)).toEqual([true, false, false, false, false, false, true]);
  });

  it('pushes the three humanising switches, then the volume', () => {
    const store = loaded({ volume: '-9' });
    store.pushPlaybackSettings();
    expect(sent).toEqual([
      ['set_tuning_variation_enabled', { enabled: true }],
      ['set_accent_enabled', { enabled: true }],
      ['set_gain_variation_enabled', { enabled: true }],
      ['set_volume', { volumeDb: -9 }],
    ]);
  });
});
