// The instrument information cache: sustain classes and profiles, release
// classes, minimum holds, tones and the high-register set.

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { InstrumentInfo, isFactoryInstrument, synthPresetName } from '../../src/free/instruments/instrumentInfo';

let info: InstrumentInfo;

const entry = (id: string, category: unknown, sidecar: Record<string, unknown> = {}, tone?: unknown) => ({
  category,
  ...(tone === undefined ? {} : { tone }),
  sidecar: { id, ...sidecar },
});

beforeEach(() => {
  info = new InstrumentInfo();
});

describe('before any list has been read', () => {
  it('knows the factory piano', () => {
    expect(info.sustainClass('upright2')).toBe('piano');
    expect(info.sustainProfile('upright2')).toEqual({ chordSustain: true, melodySustain: true, melodyMono: false, holdKillsSustain: false });
    expect(info.releaseClass('upright2')).toBe('release');
    expect(info.minHoldFor('upright2')).toEqual([100, 100]);
    expect(info.isHighRegister('upright2')).toBe(false);
  });

  it.each([
    ['synth_custom:pad 1', 'synthPad'],
    ['synth_custom:Pluck 2', 'pluck'],
    ['synth_custom:mellow 1', 'synthSustain'],
    ['pad_1', 'synthPad'],
    ['juno.openpad', 'synthSustain'],
    ['tonewheel', 'organ'],
    ['glock', 'mallet'],
    ['jx3p.dco', 'synthKeys'],
    ['nervous_energy', 'pluck'],
    ['who_knows', 'unknown'],
  ])('%s is %s', (id, cls) => {
    expect(info.sustainClass(id)).toBe(cls);
  });

  it('names custom synth presets and factory instruments', () => {
    expect(synthPresetName('synth_custom:pad 1')).toBe('pad 1');
    expect(synthPresetName('synth_custom:')).toBeNull();
    expect(synthPresetName('pad_1')).toBeNull();
    expect(isFactoryInstrument('synth_custom:')).toBe(true);
    expect(isFactoryInstrument('marimba')).toBe(true);
    expect(isFactoryInstrument('my_guitar')).toBe(false);
    expect(info.releaseClass('synth_custom:pad 1')).toBe('cut');
  });

  it('gives every class its profile row', () => {
    const rows = (['organ', 'unknown'] as const).map((id) => info.sustainProfile(id === 'organ' ? 'rockorgan2' : 'nothing'));
    expect(rows.map((p) => Object.values(p))).toEqual([
      [true, true, true, true],
      [true, true, true, false],
    ]);
  });
});

describe('from the library list', () => {
  it('a mallet type wins over the category', () => {
    info.rememberInstruments([entry('vibes', 'chords/pianos', { type: 'mallet' })]);
    expect(info.sustainClass('vibes')).toBe('mallet');
  });

  it('guitars and harps', () => {
    info.rememberInstruments([entry('nylon', 'chords/guitars'), entry('harp1', 'chords/harps', { type: 'harp' })]);
    expect([info.sustainClass('nylon'), info.releaseClass('nylon')]).toEqual(['guitar', 'guitar']);
    expect([info.sustainClass('harp1'), info.releaseClass('harp1')]).toEqual(['unknown', 'release']);
  });

  it('looks the category up in a different order for the two rules', () => {
    // a factory id whose library category disagrees with the built-in table
    info.rememberInstruments([entry('upright2', 'chords/synth_keys')]);
    expect(info.sustainClass('upright2')).toBe('piano');
    expect(info.releaseClass('upright2')).toBe('cut');
  });

  it('falls back from the category to the type, and an empty category hides nothing', () => {
    info.rememberInstruments([entry('cello', 'chords/bowed', { type: 'strings_section' }), entry('rhodes', 'chords/e-piano')]);
    expect(info.sustainClass('cello')).toBe('strings');
    expect(info.sustainClass('rhodes', '')).toBe('epiano');
    expect(info.sustainClass('rhodes', 'chords/organs')).toBe('organ');
  });

  it.each([
    [{ minHoldMsLow: -5, minHoldMsHigh: 250 }, [100, 250]],
    [{ minHoldMsLow: 'x', minHoldMsHigh: 0 }, [100, 0]],
    [{ minHoldMsLow: 40 }, [40, 100]],
  ])('minimum hold from behaviour %j', (behavior, hold) => {
    info.rememberInstruments([entry('inst', 'pianos', { behavior })]);
    expect(info.minHoldFor('inst')).toEqual(hold);
  });

  it('keeps the high-register set per list', () => {
    const high = { voicing: { spreadDefault: { low: 55 } } };
    info.rememberInstruments([entry('flute', 'winds', high), entry('piccolo', 'winds', high)]);
    expect([info.isHighRegister('flute'), info.isHighRegister('piccolo')]).toEqual([true, true]);
    info.rememberInstruments([entry('flute', 'winds', { voicing: { spreadDefault: { low: 49 } } })]);
    expect([info.isHighRegister('flute'), info.isHighRegister('piccolo')]).toEqual([false, true]);
  });

  it('ignores an answer that is not an array, and entries without a text id', () => {
    info.rememberInstruments({ id: 'x' });
    info.rememberInstruments([{ category: 'pianos', sidecar: { id: 7, type: 'organ' } }, null, 'text']);
    expect(info.sustainClass('7')).toBe('unknown');
  });

  it('finds tones in the entry, then the sidecar, and reads the list once more when missing', async () => {
    info.rememberInstruments([entry('a', 'pianos', {}, 12), entry('b', 'pianos', { coreTone: 30 }), entry('c', 'pianos')]);
    const invoke = vi.fn().mockResolvedValue([entry('c', 'pianos', { coreTone: 44 })]);
    expect(await info.toneFor('a', invoke)).toBe(12);
    expect(await info.toneFor('b', invoke)).toBe(30);
    expect(invoke).not.toHaveBeenCalled();
    expect(await info.toneFor('c', invoke)).toBe(44);
    expect(invoke).toHaveBeenCalledWith('list_instruments', {});
    const failing = vi.fn().mockRejectedValue('no library');
    expect(await info.toneFor('d', failing)).toBeNull();
    expect(await info.toneFor('d', null)).toBeNull();
  });
});
