// The MIDI map: targets with their groups and labels, the presets with their
// pad grids and filler notes, and the store's loading, saving and links to the
// LED protocol.

import { describe, expect, it } from 'vitest';
import { scaleRow } from '../../src/free/chords/chordModel';
import { MidiMapStore } from '../../src/free/midi/midiMapStore';
import {
  isWhiteKey,
  MIDI_MAP_PRESETS,
  presetFillerNotes,
  presetMidiMap,
  type MidiMapPresetId,
} from '../../src/free/midi/midiPresets';
import {
  bassTargetNote,
  chordTargetSlot,
  isMidiTarget,
  melodyTargetNote,
  MIDI_TARGET_GROUPS,
  midiTargetGroup,
  midiTargetLabel,
  targetKeyCode,
} from '../../src/free/midi/midiTargets';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

describe('targets', () => {
  it('has four groups with every melody index from -10 to 30 and five bass steps', () => {
    expect(MIDI_TARGET_GROUPS.map((g) => [g.name, g.targets.length])).toEqual([
      ['chord pad', 10],
      ['fn key', 13],
      ['riff pad', 6],
      ['melody', 46],
    ]);
    const melody = MIDI_TARGET_GROUPS[3].targets;
    expect(melody.slice(0, 11)).toEqual(['M-10', 'M-9', 'M-8', 'M-7', 'M-6', 'M-5', 'M-4', 'M-3', 'M-2', 'M-1', 'M00']);
    expect(melody.slice(11, 17)).toEqual(['B01', 'B02', 'B03', 'B04', 'B05', 'M01']);
    expect(melody[melody.length - 1]).toBe('M30');
  });

  it.each([
    ['1', 'chord', 'chord 1'],
    ['^7', 'chord', '^7'],
    ['8', 'fn', '8 shift'],
    ['-', 'fn', '- key −'],
    ['cmd0', 'fn', 'cmd0 rec'],
    ['none', 'fn', 'nothing'],
    ['left', 'riff', '← low'],
    ['enter', 'riff', 'enter full chord'],
    ['M00', 'melody', 'mel 0'],
    ['M05', 'melody', 'mel 5'],
    ['M-3', 'melody', 'mel -3'],
    ['M30', 'melody', 'mel 30'],
    ['B03', 'melody', 'bass +3'],
  ])('%s is in group %s, labelled %s', (target, group, label) => {
    expect(isMidiTarget(target)).toBe(true);
    expect(midiTargetGroup(target)).toBe(group);
    expect(midiTargetLabel(target)).toBe(label);
  });

  it.each(['M5', 'M31', 'M-11', 'B06', '^3', 'cmd5', '', 8])('%j is not a target', (value) => {
    expect(isMidiTarget(value)).toBe(false);
  });

  it('finds chord slots, shifting "^7" to the fifth in minor keys', () => {
    expect(chordTargetSlot('6', 'C')).toEqual({ slot: 6, shifted: false });
    expect(chordTargetSlot('^7', 'C')).toEqual({ slot: 7, shifted: true });
    expect(chordTargetSlot('^7', 'Am')).toEqual({ slot: 5, shifted: true });
    expect(chordTargetSlot('^2', 'Am')).toEqual({ slot: 2, shifted: true });
  });

  it('places melody and bass targets on the rows', () => {
    const low = scaleRow('C', 'low');
    const high = scaleRow('C', 'high');
    const bass = scaleRow('C', 'bass');
    expect(melodyTargetNote(1, 'C')).toBe(low[0]);
    expect(melodyTargetNote(12, 'C')).toBe(low[11]);
    expect(melodyTargetNote(13, 'C')).toBe(high[5]);
    expect(melodyTargetNote(-10, 'C')).toBe(bass[0]);
    expect(melodyTargetNote(0, 'C')).toBe(bass[10] ?? bass[3] + 12);
    expect(bassTargetNote('B01', 'C')).toBe(melodyTargetNote(0, 'C')! + (bass[4] - bass[3]));
    expect(melodyTargetNote(31, 'C')).toBeNull();
  });

  it.each([
    ['7', 'Digit7'],
    ['0', 'Digit0'],
    ['-', 'Minus'],
    ['=', 'Equal'],
    ['space', 'Space'],
    ['up', 'ArrowUp'],
    ['enter', 'Enter'],
    ['none', null],
    ['cmd1', null],
  ])('target %s stands for key %s', (target, code) => {
    expect(targetKeyCode(target)).toBe(code);
  });
});

describe('presets', () => {
  const at = (id: MidiMapPresetId, note: number, start?: number) => presetMidiMap(id, start)[note];

  it('maps a keyboard from 21 to 108 by default', () => {
    const map = presetMidiMap('default');
    expect([map[60], map[61], map[66], map[30], map[20], map[109]]).toEqual(['left', '6', '8', '8', undefined, undefined]);
    expect([map[71], map[72], map[108], map[47], map[31]]).toEqual(['M01', 'M02', 'M23', 'M-1', 'M-10']);
    expect([map[69], map[73], map[85], map[48], map[53]]).toEqual(['M00', '-', 'cmd4', 'space', 'up']);
    expect(Object.keys(map).map(Number).sort((a, b) => a - b)).toEqual(Array.from({ length: 88 }, (_, i) => 21 + i));
    const filler = presetFillerNotes('default');
    expect(filler.has(30) && filler.has(21) && !filler.has(66)).toBe(true);
    for (const note of filler) expect(map[note]).toBe('8');
  });

  it('lays the 8 × 8 grid on a Launchpad with its top buttons', () => {
    expect([at('launchpad', 11), at('launchpad', 12), at('launchpad', 18), at('launchpad', 21), at('launchpad', 28)]).toEqual([
      'space', '8', 'enter', '1', '^7',
    ]);
    expect([at('launchpad', 41), at('launchpad', 51), at('launchpad', 88), at('launchpad', 91), at('launchpad', 92)]).toEqual([
      'cmd1', 'M-10', 'M22', '-', '=',
    ]);
    expect(at('launchpad', 19)).toBeUndefined();
    expect([...presetFillerNotes('launchpad')].sort((a, b) => a - b)).toEqual([12, 17, 45, 46, 47, 48]);
  });

  it('lays the grid from note 36 for push and grid8', () => {
    for (const id of ['push', 'grid8'] as const) {
      expect([at(id, 36), at(id, 44), at(id, 99), at(id, 37)]).toEqual(['space', '1', 'M22', '8']);
      expect(presetFillerNotes(id).has(37)).toBe(true);
    }
  });

  it('puts five grid rows and the white keys on an APC Key 25', () => {
    expect([at('apc25', 0), at('apc25', 8), at('apc25', 24), at('apc25', 32), at('apc25', 39), at('apc25', 40)]).toEqual([
      'space', '1', 'cmd1', 'M-10', 'M-3', undefined,
    ]);
    expect([at('apc25', 48), at('apc25', 50), at('apc25', 72), at('apc25', 49)]).toEqual(['M01', 'M02', 'M15', '8']);
    const filler = presetFillerNotes('apc25');
    expect(filler.has(49) && filler.has(1) && filler.has(28) && !filler.has(48)).toBe(true);
  });

  it('fills the Lightpad\'s 5 × 5 grid from the top row', () => {
    const map = presetMidiMap('lightpad');
    expect(Array.from({ length: 25 }, (_, n) => map[n])).toEqual([
      '9', '0', 'cmd0', 'cmd2', 'cmd4',
      '5', '6', '7', '^7', 'cmd3',
      '1', '2', '3', '4', 'cmd1',
      '8', '8', 'up', '8', 'enter',
      'space', '8', 'left', 'down', 'right',
    ]);
    expect([...presetFillerNotes('lightpad')].sort((a, b) => a - b)).toEqual([16, 18, 21]);
  });

  it('places the 4 × 4 pads from their start note, without filler', () => {
    expect(presetMidiMap('pads4', 40)).toEqual({
      40: 'space', 41: 'left', 42: 'down', 43: 'right',
      44: '1', 45: '2', 46: '3', 47: '4',
      48: '5', 49: '6', 50: '7', 51: '8',
      52: '9', 53: '0', 54: 'cmd9', 55: 'cmd0',
    });
    expect(presetFillerNotes('pads4').size).toBe(0);
  });

  it('covers the Fire\'s four rows of sixteen pads and its buttons', () => {
    const map = presetMidiMap('fire');
    const pad = (r: number, c: number) => map[54 + 16 * (3 - r) + c];
    expect([pad(0, 0), pad(0, 3), pad(2, 3), pad(3, 3)]).toEqual(['M-10', 'M-7', 'B01', 'B05']);
    expect([pad(0, 4), pad(0, 5), pad(1, 4), pad(2, 11), pad(3, 6), pad(3, 4)]).toEqual(['space', '8', '1', '8', 'cmd1', '8']);
    expect([pad(0, 12), pad(1, 15), pad(3, 15)]).toEqual(['M01', 'M08', 'M16']);
    expect([map[31], map[32], map[44], map[48], map[53], map[16], map[40], map[15]]).toEqual(['=', '-', 'esc', '8', 'cmd0', 'none', 'none', undefined]);
    const filler = presetFillerNotes('fire');
    expect(filler.has(54 + 16 * 3 + 5) && !filler.has(48) && !filler.has(54 + 16 * 3 + 4)).toBe(true);
  });

  it('gives a fresh map each time', () => {
    const a = presetMidiMap('default') as Record<number, string>;
    a[60] = 'esc';
    expect(presetMidiMap('default')[60]).toBe('left');
  });

  it('knows white keys by pitch class', () => {
    expect([60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71].map(isWhiteKey)).toEqual([
      true, false, true, false, true, true, false, true, false, true, false, true,
    ]);
  });
});

interface StoreRig {
  store: MidiMapStore;
  data: Map<string, string>;
  protocols: string[];
}

function storeRig(stored: Record<string, string> = {}): StoreRig {
  const backend = new MemoryStorage();
  for (const [k, v] of Object.entries(stored)) backend.setItem(`quiravo-free.${k}`, v);
  const protocols: string[] = [];
  const store = new MidiMapStore({ storage: pageStorage(() => backend), setLedProtocol: (id) => protocols.push(id) });
  store.load();
  return { store, data: backend.data, protocols };
}

describe('MidiMapStore', () => {
  const defaultText = JSON.stringify(presetMidiMap('default'));

  it('starts with the default map when nothing is stored', () => {
    const { store } = storeRig({ midiMapPreset: 'fire', midiMapBase: 'fire' });
    expect(store.map.value).toEqual(presetMidiMap('default'));
    expect([store.preset.value, store.base.value, store.direct.value, store.pads4Start.value]).toEqual(['default', 'default', false, 36]);
  });

  it.each<[string, Record<string, string>, string, string]>([
    ['the default map with no preset', { midiMap: defaultText }, 'default', 'default'],
    ['one entry changed', { midiMap: JSON.stringify({ ...presetMidiMap('default'), 60: 'esc' }) }, 'custom', 'default'],
    ['one entry changed, base stored', { midiMap: JSON.stringify({ 60: 'esc' }), midiMapBase: 'fire' }, 'custom', 'fire'],
    ['a stored preset', { midiMap: JSON.stringify({ 60: 'esc' }), midiMapPreset: 'push', midiMapBase: 'fire' }, 'push', 'push'],
    ['an unknown preset and base', { midiMap: JSON.stringify({ 60: 'esc' }), midiMapPreset: 'x', midiMapBase: 'y' }, 'custom', 'default'],
  ])('loads %s', (_, stored, preset, base) => {
    const { store } = storeRig(stored);
    expect([store.preset.value, store.base.value]).toEqual([preset, base]);
  });

  it('keeps only note keys 0..127 with target values, and an empty map empty', () => {
    const { store } = storeRig({ midiMap: JSON.stringify({ 0: '1', 127: 'M30', 128: '1', '-1': '2', 1.5: '3', a: '4', 5: 'bogus', 6: 7 }) });
    expect(store.map.value).toEqual({ 0: '1', 127: 'M30' });
    expect(storeRig({ midiMap: '{}' }).store.map.value).toEqual({});
  });

  it.each(['not json', '[1,2]', 'null', '7'])('leaves the defaults for stored text %s', (text) => {
    const { store } = storeRig({ midiMap: text, midiMapPreset: 'custom' });
    expect(store.map.value).toEqual(presetMidiMap('default'));
    expect(store.preset.value).toBe('default');
  });

  it.each([
    ['1', true, '40', 40],
    ['0', false, '112', 112],
    ['yes', false, '113', 36],
    ['1', true, '4.5', 36],
    ['1', true, '', 36],
  ])('reads direct %s and pads start %s', (direct, on, start, value) => {
    const { store } = storeRig({ midiDirect: direct, midiMapPads4Start: start });
    expect([store.direct.value, store.pads4Start.value]).toEqual([on, value]);
  });

  it('saves four keys on an edit, making the map custom on its base', () => {
    const { store, data } = storeRig();
    store.chooseMidiMapPreset('lightpad');
    store.setMidiMapEntry(3, 'esc');
    store.setMidiMapEntry(4, 'bogus');
    expect(store.map.value[4]).toBeUndefined();
    expect([store.preset.value, store.base.value]).toEqual(['custom', 'lightpad']);
    expect(JSON.parse(data.get('quiravo-free.midiMap')!)[3]).toBe('esc');
    expect(data.get('quiravo-free.midiMapPreset')).toBe('custom');
    expect(data.get('quiravo-free.midiMapBase')).toBe('lightpad');
    expect(data.get('quiravo-free.midiMapPads4Start')).toBe('36');
    expect(data.has('quiravo-free.midiDirect')).toBe(false);
    const reloaded = storeRig(Object.fromEntries([...data].map(([k, v]) => [k.slice('quiravo-free.'.length), v]))).store;
    expect([reloaded.preset.value, reloaded.base.value, reloaded.map.value[3]]).toEqual(['custom', 'lightpad', 'esc']);
  });

  it('links controller presets and LED protocols both ways', () => {
    const { store, protocols } = storeRig();
    store.chooseMidiMapPreset('apc25');
    store.chooseMidiMapPreset('grid8');
    store.chooseMidiMapPreset('custom');
    expect(protocols).toEqual(['apc']);
    expect(store.preset.value).toBe('grid8');
    store.choosePresetForLedProtocol('fire');
    expect([store.preset.value, store.map.value[31]]).toEqual(['fire', '=']);
    store.setMidiMapEntry(31, 'esc');
    store.choosePresetForLedProtocol('note');
    expect([store.preset.value, store.map.value[31]]).toEqual(['custom', 'esc']);
    expect(protocols).toEqual(['apc', 'fire', 'note']);
  });

  it('moves the 4 × 4 pads only to starts that fit', () => {
    const { store } = storeRig();
    store.setPads4Start(112);
    expect([store.preset.value, store.pads4Start.value, store.map.value[127]]).toEqual(['pads4', 112, 'cmd0']);
    store.setPads4Start(113);
    store.setPads4Start(-1);
    store.setPads4Start(2.5);
    expect(store.pads4Start.value).toBe(112);
  });

  it('resets to the default and removes all five keys', () => {
    const { store, data } = storeRig();
    store.setMidiDirect(true);
    expect(data.get('quiravo-free.midiDirect')).toBe('1');
    store.setPads4Start(50);
    store.resetMidiMap();
    expect([store.preset.value, store.base.value, store.direct.value, store.pads4Start.value]).toEqual(['default', 'default', false, 36]);
    expect(store.map.value).toEqual(presetMidiMap('default'));
    expect(data.size).toBe(0);
  });

  it('knows filler notes by the base preset', () => {
    const { store } = storeRig();
    expect(store.isFillerNote(30, '8')).toBe(true);
    expect(store.isFillerNote(66, '8')).toBe(false);
    store.chooseMidiMapPreset('launchpad');
    expect(store.isFillerNote(12, '8')).toBe(true);
    expect(store.isFillerNote(30, '8')).toBe(false);
    expect(store.isFillerNote(12, '1')).toBe(false);
  });

  it('lists every preset with its label and protocol', () => {
    expect(MIDI_MAP_PRESETS.map((p) => `${p.id}:${p.label}:${p.protocol}`)).toEqual([
      'default:keyboard (25+ keys):null',
      'launchpad:launchpad:launchpad',
      'fire:akai fire:fire',
      'apc25:apc key 25:apc',
      'lightpad:lightpad block:lightpad',
      'push:push:push',
      'grid8:8x8 grid:null',
      'pads4:4x4 pads:null',
    ]);
  });
});
