// The output FX panel's value mappings and displays, and its preset document:
// the difference a save writes, the reading of a load, the parametric bands.

import { describe, expect, it } from 'vitest';
import {
  assetDisplayName,
  assetPresetName,
  bandPosition,
  chorusParams,
  chosenReverbLength,
  crossoverDisplay,
  cutoffDisplay,
  delayMs,
  delayPosition,
  dragValue,
  inputSetTrim,
  knobDisplay,
  limitSetTrim,
  modernDriveDb,
  numberBoxDisplay,
  panelZoom,
  signedDbDisplay,
  trimDisplay,
} from '../../src/free/fx/fxMath';
import { defaultPresetState, eqBandParams, presetText, readPreset, withoutMasterSection } from '../../src/free/fx/fxPreset';

describe('value mappings', () => {
  it.each([
    [6, 0.9992, 4],
    [-6, 0.1035, 3],
    [12, 1, 6],
    [-60, 0, 2],
  ])('band position at %d dB is %f', (db, expected, digits) => {
    expect(bandPosition(db)).toBeCloseTo(expected, digits);
  });

  it('puts 0 dB exactly in the middle and keeps +6 dB below 1', () => {
    expect(bandPosition(0)).toBe(0.5);
    expect(bandPosition(6)).toBeLessThan(1);
  });

  it.each([
    [0, '20 Hz'],
    [0.5, '632 Hz'],
    [2 / 3, '2.0 kHz'],
    [0.9, '10 kHz'],
    [1, '20 kHz'],
    [1.5, '20 kHz'],
  ])('cutoff knob at %f shows %s', (v, text) => {
    expect(cutoffDisplay(v)).toBe(text);
  });

  it.each([
    [88, '88 Hz'],
    [999.4, '999 Hz'],
    [1000, '1.0 kHz'],
    [2500, '2.5 kHz'],
    [10000, '10 kHz'],
  ])('X-Over %d shows %s', (hz, text) => {
    expect(crossoverDisplay(hz)).toBe(text);
  });

  it.each([
    [0, -9],
    [15, -4.5],
    [30, 0],
    [65, 9],
    [100, 18],
  ])('Modern drive %d is %d dB', (v, db) => {
    expect(modernDriveDb(v)).toBeCloseTo(db, 10);
  });

  it('gives "1/8." 375 ms, and the same delay position at 48 and 96 kHz', () => {
    expect(delayMs('8d')).toBe(375);
    // 375 ms at 48 kHz: n = 18000 samples, a = 88200 / 18000 = 4.9
    const expected = (3.9 / 25) ** 0.25;
    expect(delayPosition(375, 48000)).toBeCloseTo(expected, 10);
    // at 96 kHz the divisor is 2, so the same count of samples
    expect(delayPosition(375, 96000)).toBeCloseTo(expected, 10);
    expect(delayPosition(250, 48000)).toBeGreaterThan(delayPosition(375, 48000));
    expect(delayPosition(375, 44100)).not.toBeCloseTo(expected, 3);
  });

  it.each([
    [0.5, 1, 0.275, 0.5875],
    [0, 0.4, 0, 0.4],
    [1, 1, 0.55, 0.175],
  ])('chorus speed %f and depth %f send %f and %f', (s, d, speed, depth) => {
    const c = chorusParams(s, d);
    expect(c.speed).toBeCloseTo(speed, 10);
    expect(c.depth).toBeCloseTo(depth, 10);
  });

  it('INPUT "Set" raises the trim by about 6 dB when the highest fifth averages 0.275', () => {
    // ten readings: the highest fifth is two of them, averaging 0.275
    const readings = [0.1, 0.3, 0.05, 0.25, 0.2, 0.1, 0.15, 0.2, 0.12, 0.08];
    expect(inputSetTrim(1, readings)).toBeCloseTo(1 + 6.0206, 3);
    // a count that is no multiple of five rounds the fifth up: 6 readings take 2
    expect(inputSetTrim(0, [0.55, 0.55, 0, 0, 0, 0])).toBeCloseTo(0, 10);
    expect(inputSetTrim(0, [])).toBeNull();
    expect(inputSetTrim(0, [0, 0, 0])).toBeNull();
    expect(inputSetTrim(20, [0.01])).toBe(24);
  });

  it('Limit "Set" puts a held peak at -0.5 dB and never raises the trim above 0', () => {
    expect(limitSetTrim(-2, 1)).toBeCloseTo(-2.5, 10);
    expect(limitSetTrim(-1, 0.5)).toBe(0);
    expect(limitSetTrim(-30, 1)).toBe(-24);
    expect(limitSetTrim(-2, 0)).toBeNull();
  });

  it.each([
    [3.2, false, 5, 3.2],
    [3.2, false, 1.6, 1.6],
    [3.2, true, 1.6, 3.2],
    [0, false, 1.6, 0],
  ])('reverb IR of %f s (at max %s, remembered %f) chooses %f s', (full, atMax, remembered, chosen) => {
    expect(chosenReverbLength(full, atMax, remembered)).toBe(chosen);
  });

  it.each([
    ['/models/012_Fender_Twin (clean).nam', 'nam', 'Fender Twin'],
    ['/ir/4x12_V30 (12345 samples, 250ms)', 'cab', '4x12 V30'],
    ['/ir/007_Big_Hall.wav (96000 samples, 2000ms)', 'rev', 'Big Hall'],
    ['C:\\rev\\1234_Room.wav', 'rev', '1234 Room'],
    ['/ir/12_Cab.wav', 'cab', '12 Cab'],
  ] as const)('asset %s shows as %s', (path, kind, shown) => {
    expect(assetDisplayName(path, kind)).toBe(shown);
  });

  it('keeps the file name without folder and extension in presets', () => {
    expect(assetPresetName('/a/b/012_Fender_Twin (clean).nam')).toBe('012_Fender_Twin (clean)');
  });

  it.each([
    [0, '0.0 dB'],
    [-3.25, '-3.3 dB'],
    [9.94, '9.9 dB'],
    [12.4, '12 dB'],
    [-18, '-18 dB'],
  ])('trim %f shows %s', (db, text) => {
    expect(trimDisplay(db)).toBe(text);
  });

  it('draws knob and box values by step and unit', () => {
    expect(knobDisplay(30.4, 1, undefined)).toBe('30');
    expect(knobDisplay(0.256, undefined, 's')).toBe('0.26 s');
    expect(knobDisplay(0.256, undefined, undefined)).toBe('26%');
    expect(numberBoxDisplay(20, 1, 'ms')).toBe('20 ms');
    expect(numberBoxDisplay(-3.26, 0.5, 'dB')).toBe('-3.3 dB');
    expect(numberBoxDisplay(0.256, 0.01, undefined)).toBe('0.26');
    expect(signedDbDisplay(2.04)).toBe('+2.0 dB');
    expect(signedDbDisplay(-6)).toBe('−6.0 dB');
    expect(signedDbDisplay(0.01)).toBe('0.0 dB');
  });

  it('drags by half a percent of the range per pixel, a tenth of that with Shift, held to the range', () => {
    expect(dragValue(0.5, 100, 80, 0, 1, false)).toBeCloseTo(0.6, 10);
    expect(dragValue(0.5, 100, 80, 0, 1, true)).toBeCloseTo(0.52, 10);
    expect(dragValue(50, 100, 120, 0, 100, false)).toBeCloseTo(40, 10);
    expect(dragValue(0.5, 100, -1000, 0, 1, false)).toBe(1);
  });

  it.each([
    [0, 0, 1],
    [935, 348, 1],
    [1790, 680, 2],
    [400, 300, 0.5],
    [1790, 348, 1],
  ])('zooms the panel to a %dx%d window by %f', (w, h, zoom) => {
    expect(panelZoom(w, h)).toBeCloseTo(zoom, 10);
  });
});

describe('FX preset document', () => {
  it('writes only what differs, with two-space indentation', () => {
    const state = defaultPresetState();
    expect(presetText(state)).toBe('{\n  "version": 1\n}');
    state.params.gainKnob = 7;
    state.bypass[3] = false;
    state.autoEnabled[0] = false;
    state.nam = 'Twin';
    state.moduleOutGains = Array(12).fill(0);
    const doc = JSON.parse(presetText(state));
    expect(doc).toEqual({ version: 1, params: { gainKnob: 7 }, bypass: { '3': false }, autoEnabled: { '0': false }, nam: 'Twin' });
    state.moduleOutGains[4] = -1.5;
    expect(JSON.parse(presetText(state)).moduleOutGains[4]).toBe(-1.5);
    expect(presetText(state)).toContain('\n  "params": {\n    "gainKnob": 7\n  }');
  });

  it('resets the master section before a save', () => {
    const state = defaultPresetState();
    Object.assign(state.params, { ottCompDown: 80, limiterType: 'tapehack2', shaperBoost: 0.5, modernDrivePct: 60, delayFb: 0.7 });
    state.bypass[9] = false;
    state.bypass[11] = false;
    state.autoEnabled[9] = false;
    state.moduleOutGains = [1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, -3];
    const doc = JSON.parse(presetText(withoutMasterSection(state)));
    expect(doc.params).toEqual({ delayFb: 0.7 });
    expect(doc.bypass).toBeUndefined();
    expect(doc.autoEnabled).toBeUndefined();
    expect(doc.moduleOutGains).toEqual([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  });

  it.each(['[]', '3', '"text"', 'null'])('refuses %s: it is no JSON object', (text) => {
    expect(readPreset(text)).toEqual({ ok: false, error: 'FX preset must be a JSON object' });
  });

  it('fails on text that is no JSON', () => {
    expect(readPreset('{').ok).toBe(false);
  });

  it('fills a full state, keeping only recognised keys of the right kind', () => {
    const read = readPreset(
      JSON.stringify({
        params: { delayFb: 0.8, gainKnob: 'loud', namPostFx: true, unknownKnob: 3, compType: 7 },
        routes: [0, 0, 0],
        streamGains: [1, 2, 3, 4],
        bypass: { '1': false, '3': false, '12': false, x: true, '5': 'no' },
        autoEnabled: { '0': false },
        nam: 'Twin',
        cab: 5,
        moduleOutGains: [1, 2],
        eqBands: [],
      }),
    );
    if (!read.ok) throw new Error(read.error);
    const { state } = read;
    expect(state.params.delayFb).toBe(0.8);
    expect(state.params.gainKnob).toBe(10);
    expect(state.params.namPostFx).toBe(true);
    expect(state.params.compType).toBe('digital');
    expect(state.params.unknownKnob).toBeUndefined();
    expect(state.routes).toEqual([1, 2, 2, 2]);
    expect(state.streamGains).toEqual([1, 2, 3, 4]);
    expect(state.bypass.map((b, s) => (b ? null : s)).filter((s) => s !== null)).toEqual([1, 3]);
    expect(state.autoEnabled[0]).toBe(false);
    expect([state.nam, state.cab, state.reverbIr]).toEqual(['Twin', null, null]);
    expect(state.moduleOutGains).toBeNull();
    expect(state.eqBands).toBeNull();
  });

  it('sends the 14 bands held to their ranges, disabled ones flat', () => {
    const params = new Map(eqBandParams([]));
    expect(params.size).toBe(5 + 12 * 4 + 5);
    expect(params.get('hpf_freq')).toBe(20);
    expect(params.get('lpf_freq')).toBe(20000);
    expect(params.get('band_0_freq')).toBe(200);
    expect(params.get('band_11_gain')).toBe(0);
    const custom = new Map(
      eqBandParams([
        { enabled: true, type: 'hpf', mode: 'shelf', freq: 5, gain: 30, q: 0.707, channel: 'side' },
        { enabled: true, type: 'peak', mode: 'filter', freq: 99999, gain: -20, q: 50, channel: 'mid' },
        { enabled: false, type: 'peak', mode: 'filter', freq: 300, gain: 6, q: 'x' as unknown as number, channel: 'stereo' },
      ]),
    );
    expect([custom.get('hpf_mode'), custom.get('hpf_gain'), custom.get('hpf_freq'), custom.get('hpf_channel')]).toEqual([1, 12, 30, 2]);
    expect([custom.get('band_0_freq'), custom.get('band_0_gain'), custom.get('band_0_q'), custom.get('band_0_channel')]).toEqual([20000, -12, 10, 1]);
    expect([custom.get('band_1_gain'), custom.get('band_1_q')]).toEqual([0, 1]);
  });
});
