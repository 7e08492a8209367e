// The output FX panel's flows over a recording call function: the page start,
// openings and meter polling, meter holds and clip times, automatic calibration,
// BYPASS ALL, assets and the reverb length, the sample-rate change, the strip
// rules that send more than one value, and FX presets (save, read, apply, step).

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FxPanel } from '../../src/free/fx/fxPanel';
import { delayPosition, modernDriveDb } from '../../src/free/fx/fxMath';
import { describeFxCall, FX_START_SEQUENCE } from '../mock/fxStartSequence.js';
import { makeFxPanel, meterReadings, type FxHarness } from '../support/fxHarness';

const twelve = (value: boolean) => Array(12).fill(value);

let h: FxHarness;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  h?.panel.dispose();
  warn.mockRestore();
  vi.useRealTimers();
});

/** Lets awaited steps and timers run for `ms`. */
const run = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
};

const commands = () => h.calls.map((c) => c.command);
const bypassSends = () => h.calls.filter((c) => c.command === 'fx_set_bypass').map((c) => `${c.args.module}:${c.args.bypassed}`);

describe('page start and openings', () => {
  it('sends the start-up sequence in order, with the delay time at the rate read', async () => {
    h = makeFxPanel({ get_audio_sample_rate: 96000 });
    const listened: string[] = [];
    const panel = new FxPanel({
      invoke: () => (command: string, args: object) => {
        h.calls.push({ command, args });
        return Promise.resolve(command === 'get_audio_sample_rate' ? 96000 : null);
      },
      listen: (event) => {
        listened.push(event);
        return Promise.resolve(() => undefined);
      },
    });
    await panel.pageStart();
    expect(h.calls.map((c) => describeFxCall(c.command, c.args))).toEqual(FX_START_SEQUENCE);
    const values = h.calls.filter((c) => c.command === 'fx_set_param').map((c) => +c.args.value.toFixed(4));
    expect(values).toEqual([-24, 0, +delayPosition(250, 96000).toFixed(4), 0, 4, 5, 0, 1, 1, 0.5, 0.25, 0.5, 0.5]);
    expect(listened).toEqual(['audio-engine-restarted']);
    expect(panel.rate).toBe(96000);
  });

  it('outside the shell sends nothing and takes the rate as 48000', async () => {
    const panel = new FxPanel({ invoke: () => null });
    await panel.pageStart();
    await panel.openPanel();
    panel.setValue('delayFb', 0.7);
    expect(panel.rate).toBe(48000);
    expect(panel.value('delayFb')).toBe(0.7);
    expect(warn).not.toHaveBeenCalled();
    panel.dispose();
  });

  it('a failing fire-and-forget command writes its warning', async () => {
    h = makeFxPanel({ fx_set_param: new Error('no such module') });
    h.panel.setValue('delayMix', 0.4);
    await run();
    expect(warn).toHaveBeenCalledWith('[FX IPC] fx_set_param failed:', 'no such module');
  });

  it('every opening takes the core flags and keeps 1, 5, 8 off; the first loads the default assets', async () => {
    const flags = twelve(false);
    h = makeFxPanel({
      fx_get_bypass_states: flags,
      fx_default_nam_path: '/m/01_Plexi.nam',
      fx_load_nam: 'Plexi.nam',
      fx_default_cab_ir_path: null,
      fx_default_reverb_ir_path: '/r/Hall.wav',
      fx_load_reverb_ir: 'Hall.wav (96000 samples, 2000ms)',
      fx_get_reverb_ir_info: [96000, 48000],
    });
    await h.panel.openPanel();
    expect(h.panel.bypass.value.map((b, s) => (b ? s : -1)).filter((s) => s >= 0)).toEqual([1, 5, 8]);
    expect(commands().filter((c) => c.startsWith('fx_load') || c.startsWith('fx_default'))).toEqual([
      'fx_default_nam_path',
      'fx_load_nam',
      'fx_default_cab_ir_path',
      'fx_default_reverb_ir_path',
      'fx_load_reverb_ir',
    ]);
    expect(h.panel.reverbFull.value).toBe(2);
    expect(h.params()).toContain('reverb ir_length 1');
    expect(h.panel.shownAssetName('rev')).toBe('Hall');
    h.panel.closePanel();
    h.clear();
    h.answers.fx_get_bypass_states = [true, true]; // not twelve: ignored
    await h.panel.openPanel();
    expect(commands().filter((c) => c.startsWith('fx_load') || c.startsWith('fx_default'))).toEqual([]);
    expect(bypassSends()).toEqual(['1:true', '5:true', '8:true']);
    expect(h.panel.bypass.value[0]).toBe(false);
  });

  it('polls the meters every 50 ms while open, one poll at a time, and stops on closing', async () => {
    let release: (() => void) | null = null;
    h = makeFxPanel({ fx_get_meters: () => meterReadings() });
    await h.panel.openPanel();
    await run(500);
    const polls = () => commands().filter((c) => c === 'fx_get_meters').length;
    expect(polls()).toBe(10);
    // a slow answer holds the next polls back
    h.answers.fx_get_meters = () => new Promise<number[]>((resolve) => (release = () => resolve(meterReadings())));
    const before = polls();
    await run(300);
    expect(polls()).toBe(before + 1);
    release!();
    await run(50);
    h.panel.closePanel();
    const closed = polls();
    await run(500);
    expect(polls()).toBe(closed);
  });
});

describe('meters', () => {
  it('ignores short answers, reads clip flags only from long ones, and shows a clip for 1 s', () => {
    h = makeFxPanel();
    const { panel } = h;
    panel.takeMeters(meterReadings({ 0: 0.4 }).slice(0, 71));
    expect(panel.meters.value).toBeNull();
    panel.takeMeters(meterReadings({ [72 + 3]: 1 }).slice(0, 84));
    expect(panel.clipping(3)).toBe(false);
    panel.takeMeters(meterReadings({ [72 + 3]: 1, [72 + 12]: 1 }));
    expect([panel.clipping(3), panel.clipping(11), panel.clipping(0)]).toEqual([true, true, false]);
    vi.advanceTimersByTime(999);
    expect(panel.clipping(3)).toBe(true);
    vi.advanceTimersByTime(2);
    expect(panel.clipping(3)).toBe(false);
  });

  it('holds the lowest gain reduction for 1 s and the highest two-second peak for 4 s', () => {
    h = makeFxPanel();
    const { panel } = h;
    panel.takeMeters(meterReadings({ 28: -6, [45 + 11]: 0.9 }));
    vi.advanceTimersByTime(500);
    panel.takeMeters(meterReadings({ 28: -2, [45 + 11]: 0.5 }));
    expect([panel.heldGr[4], panel.heldPeak[11]]).toEqual([-6, 0.9]);
    vi.advanceTimersByTime(600);
    panel.takeMeters(meterReadings({ 28: -2, [45 + 11]: 0.5 }));
    expect([panel.heldGr[4], panel.heldPeak[11]]).toEqual([-2, 0.9]);
    vi.advanceTimersByTime(3000);
    panel.takeMeters(meterReadings({ 28: -2, [45 + 11]: 0.5 }));
    expect(panel.heldPeak[11]).toBe(0.5);
  });
});

describe('automatic calibration', () => {
  const calibrations = () => h.calls.filter((c) => c.command === 'fx_calibrate_module').map((c) => c.args.module);

  beforeEach(() => {
    h = makeFxPanel({ fx_get_module_output_gain_db: 2.5 });
    h.panel.bypass.value = twelve(false);
  });

  it('calibrates a stage 300 ms after its last change and follows its trim for 1.2 s', async () => {
    const heard: unknown[] = [];
    h.events.addEventListener('ag-all-release', (e) => heard.push((e as CustomEvent).detail));
    await h.panel.openPanel();
    h.panel.bypass.value = twelve(false);
    h.panel.setValue('lowCut', 0.2);
    await run(200);
    h.panel.setValue('lowCut', 0.3);
    h.panel.setValue('ottLo', 3);
    await run(299);
    expect(calibrations()).toEqual([]);
    await run(1);
    expect(calibrations()).toEqual([0, 9]);
    expect(heard).toEqual([
      { module: 0, followMs: 1200 },
      { module: 9, followMs: 1200 },
    ]);
    h.clear();
    await run(1300);
    const reads = h.calls.filter((c) => c.command === 'fx_get_module_output_gain_db');
    expect(reads.length).toBeGreaterThanOrEqual(2 * 40);
    expect(reads.length).toBeLessThanOrEqual(2 * 50);
    expect(h.panel.trims.value[0]).toBe(2.5);
  });

  it.each([
    ['a stage without automatic calibration', () => h.panel.setValue('delayMix', 0.4)],
    ['a bypassed stage', () => ((h.panel.bypass.value = twelve(true)), h.panel.setValue('lowCut', 0.3))],
    ['an automatic flag that is off', () => (h.panel.setAutoEnabled(0, false), h.panel.setValue('lowCut', 0.3))],
    ['the first push of new controls', () => h.panel.pushing(() => h.panel.setValue('lowCut', 0.3))],
    ['a trim change', () => h.panel.setTrim(0, -3)],
  ])('does not calibrate for %s', async (_, change) => {
    change();
    await run(400);
    expect(calibrations()).toEqual([]);
  });

  it('switching the flag on calibrates at once; a preset apply and 400 ms after hold it off', async () => {
    h.panel.setAutoEnabled(9, false);
    h.panel.setAutoEnabled(9, true);
    await run(300);
    expect(calibrations()).toEqual([9]);
    await h.panel.applyPreset((await import('../../src/free/fx/fxPreset')).defaultPresetState());
    h.panel.bypass.value = twelve(false);
    h.panel.setValue('ottLo', 2);
    await run(399);
    h.panel.setValue('ottLo', 1);
    await run(300);
    expect(calibrations()).toEqual([9]);
    await run(1);
    h.panel.setValue('ottLo', 0);
    await run(300);
    expect(calibrations()).toEqual([9, 9]);
  });
});

describe('BYPASS ALL', () => {
  const trims = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, -1];
  const restoredTrims = () => h.calls.filter((c) => c.command === 'fx_set_param' && c.args.module === 'gain').map((c) => c.args.param);

  beforeEach(() => {
    h = makeFxPanel({ fx_get_module_output_gain_db: ({ module }: { module: number }) => (module === 7 ? null : trims[module]) });
    const flags = twelve(true);
    for (const s of [0, 3, 4, 6, 9, 11]) flags[s] = false;
    h.panel.bypass.value = flags;
  });

  it('bypasses every stage, then restores the flags and the trims it could read', async () => {
    const before = [...h.panel.bypass.value];
    await h.panel.pressBypassAll();
    expect(h.panel.bypass.value).toEqual(twelve(true));
    expect(h.panel.bypassAllActive.value).toBe(true);
    h.clear();
    const heard: unknown[] = [];
    h.events.addEventListener('ag-all-release', (e) => heard.push((e as CustomEvent).detail));
    await h.panel.pressBypassAll();
    expect(h.panel.bypass.value).toEqual(before);
    expect(restoredTrims()).toEqual(['out_0', 'out_1', 'out_2', 'out_3', 'out_4', 'out_5', 'out_6', 'out_8', 'out_9', 'out_10', 'out_11']);
    await run(149);
    expect(heard).toEqual([]);
    await run(1);
    expect(heard).toEqual([null]);
  });

  it('after a low-cut change restores the flags but no trims', async () => {
    const before = [...h.panel.bypass.value];
    await h.panel.pressBypassAll();
    h.panel.setValue('lowCut', 0.4);
    h.clear();
    await h.panel.pressBypassAll();
    expect(restoredTrims()).toEqual([]);
    expect(h.panel.bypass.value).toEqual(before);
  });

  it('a change of stage 6 keeps the trims of stages 6 and up; stages 1, 5, 8 stay off', async () => {
    h.panel.bypass.value = twelve(false);
    await h.panel.pressBypassAll();
    h.panel.setValue('delayMix', 0.5);
    h.clear();
    await h.panel.pressBypassAll();
    expect(restoredTrims()).toEqual(['out_0', 'out_1', 'out_2', 'out_3', 'out_4', 'out_5']);
    expect(h.panel.bypass.value.map((b, s) => (b ? s : -1)).filter((s) => s >= 0)).toEqual([1, 5, 8]);
  });

  it('a second press waits for the reads of the first', async () => {
    const first = h.panel.pressBypassAll();
    const second = h.panel.pressBypassAll();
    await Promise.all([first, second]);
    expect(h.panel.bypassAllActive.value).toBe(false);
    expect(h.panel.bypass.value[0]).toBe(false);
  });
});

describe('strip rules', () => {
  it('ping-pong raises a feedback below 0.3 to 0.3, and the feedback then stays at 0.3 or more', () => {
    h = makeFxPanel();
    h.panel.setValue('delayFb', 0.1);
    h.clear();
    h.panel.setValue('delayPingPong', true);
    expect(h.params()).toEqual(['delay ping_pong 1', 'delay feedback 0.3000']);
    h.panel.setValue('delayFb', 0.05);
    expect(h.panel.value('delayFb')).toBe(0.3);
    h.panel.setValue('delayPingPong', false);
    h.panel.setValue('delayFb', 0.05);
    expect(h.panel.value('delayFb')).toBe(0.05);
  });

  it('switches the limiter type with the drive it goes with', () => {
    h = makeFxPanel();
    h.panel.setValue('modernDrivePct', 100);
    h.clear();
    h.panel.setValue('limiterType', 'tapehack2');
    h.panel.setValue('limiterType', 'mastering2');
    expect(h.params()).toEqual(['limiter type_tapehack2 0', 'gain in_11 0', 'limiter type_mastering2 0', `gain in_11 ${modernDriveDb(100)}`]);
    expect(modernDriveDb(100)).toBe(18);
  });

  it('boost drives the inflamer and bypasses stage 10 at 0 or while the limiter is off', () => {
    h = makeFxPanel();
    h.panel.setValue('shaperBoost', 0.6);
    expect(h.params()).toEqual(['inflamer drive 0.8000']);
    expect(bypassSends()).toEqual(['10:false']);
    h.panel.setBypass(11, true);
    h.panel.setValue('shaperBoost', 0);
    expect(bypassSends()).toEqual(['10:false', '11:true', '10:true', '10:true']);
  });

  it('a model named with "Bass" resets the drive to 10 (input gain 0 dB) and the pedal to 0', async () => {
    h = makeFxPanel({ fx_adjacent_path: '/m/Bass_Amp.nam', fx_load_nam: 'Bass Amp.nam' });
    h.panel.assets.value = { nam: { path: '/m/Plexi.nam', name: 'Plexi.nam' }, cab: null, rev: null };
    h.panel.bypass.value = twelve(false);
    h.panel.setValue('pedalGain', 0.5);
    h.clear();
    const step = h.panel.stepAsset('nam', 1);
    await run(10);
    await step;
    expect(h.calls[0]).toEqual({ command: 'fx_adjacent_path', args: { current: '/m/Plexi.nam', extensions: ['nam', 'namb'], delta: 1 } });
    expect(h.params()).toEqual(['nam input_gain 0', 'centaur gain 0.0001']);
    expect(bypassSends()).toEqual(['2:true']);
    expect(h.panel.value('gainKnob')).toBe(10);
    // a step that fails leaves the model
    h.answers.fx_load_nam = new Error('bad file');
    await h.panel.stepAsset('nam', 1);
    expect(h.panel.assets.value.nam?.name).toBe('Bass Amp.nam');
  });

  it('the amp bypass takes the cabinet and the pedal with it', () => {
    h = makeFxPanel();
    h.panel.bypass.value = twelve(false);
    h.panel.setValue('pedalGain', 0.5);
    h.panel.setBypass(3, true);
    h.panel.setBypass(3, false);
    expect(bypassSends()).toEqual(['3:true', '4:true', '2:true', '3:false', '4:false', '2:false']);
  });

  it.each([
    [5, '1'],
    [1.6, '0.5000'],
  ])('a 3.2 s reverb IR with a remembered length of %f s sends ir_length %s', async (remembered, fraction) => {
    h = makeFxPanel({ fx_load_reverb_ir: 'Room.wav', fx_get_reverb_ir_info: [153600, 48000] });
    h.panel.values.value = { ...h.panel.values.value, reverbAtMax: false, reverbLenSec: remembered };
    await h.panel.loadAsset('rev', '/r/Room.wav');
    expect(h.params()).toEqual([`reverb ir_length ${fraction}`]);
  });

  it('a reverb length asked while the core is busy is asked again, so the length box shows', async () => {
    let busy = 3;
    h = makeFxPanel({ fx_load_reverb_ir: 'Room.wav', fx_get_reverb_ir_info: () => (busy-- > 0 ? null : [96000, 48000]) });
    await h.panel.loadAsset('rev', '/r/Room.wav');
    expect(h.panel.reverbFull.value).toBe(2);
    expect(h.params()).toEqual(['reverb ir_length 1']);
    expect(commands().filter((c) => c === 'fx_get_reverb_ir_info')).toHaveLength(4);
  });

  it('a load whose length never comes leaves the length box hidden after a bounded number of asks', async () => {
    h = makeFxPanel({ fx_load_reverb_ir: 'Room.wav', fx_get_reverb_ir_info: null });
    await h.panel.loadAsset('rev', '/r/Room.wav');
    expect(h.panel.reverbFull.value).toBe(0);
    expect(h.params()).toEqual([]);
    expect(commands().filter((c) => c === 'fx_get_reverb_ir_info')).toHaveLength(10);
  });

  it('the reverb length box sets "at max" near the full length and remembers a smaller value', async () => {
    h = makeFxPanel({ fx_load_reverb_ir: 'Room.wav', fx_get_reverb_ir_info: [96000, 48000] });
    await h.panel.loadAsset('rev', '/r/Room.wav');
    h.clear();
    h.panel.setReverbLength(0.5);
    h.panel.setReverbLength(1.96);
    expect(h.params()).toEqual(['reverb ir_length 0.2500', 'reverb ir_length 1']);
    expect([h.panel.value('reverbAtMax'), h.panel.value('reverbLenSec')]).toEqual([true, 0.5]);
  });

  it('a new output rate reloads both responses and sends the delay time again', async () => {
    let rate = 48000;
    h = makeFxPanel({ get_audio_sample_rate: () => rate, fx_load_ir: 'Cab.wav', fx_load_reverb_ir: 'Hall.wav', fx_get_reverb_ir_info: [96000, 96000] });
    h.panel.assets.value = { nam: null, cab: { path: '/c/Cab.wav', name: 'Cab.wav' }, rev: { path: '/r/Hall.wav', name: 'Hall.wav' } };
    h.panel.setValue('delayNote', '8d');
    await h.panel.engineRestarted();
    h.clear();
    await h.panel.engineRestarted();
    expect(commands()).toEqual(['get_audio_sample_rate']);
    rate = 96000;
    await h.panel.engineRestarted();
    expect(commands()).toEqual(['get_audio_sample_rate', 'get_audio_sample_rate', 'fx_set_param', 'fx_load_ir', 'fx_load_reverb_ir', 'fx_get_reverb_ir_info', 'fx_set_param']);
    expect(h.calls[2].args).toEqual({ module: 'delay', param: 'time', value: delayPosition(375, 96000) });
  });

  it('INPUT "Set" measures the polled input and Limit "Set" the held peak', async () => {
    h = makeFxPanel();
    h.panel.startInputCollect();
    for (const r of [0.1, 0.3, 0.05, 0.25, 0.2, 0.1, 0.15, 0.2, 0.12, 0.08]) h.panel.takeMeters(meterReadings({ 0: r }));
    h.panel.finishInputCollect();
    expect(h.panel.value('filterIn') as number).toBeCloseTo(6.0206, 3);
    h.panel.trims.value = [...h.panel.trims.value.slice(0, 11), -1];
    h.panel.takeMeters(meterReadings({ [45 + 11]: 1 }));
    h.clear();
    h.panel.limitSet();
    expect(h.params()).toEqual(['gain out_11 -1.5000']);
  });
});

describe('FX presets', () => {
  it('an untouched panel saves gainKnob 7, its own comp values and no master section', async () => {
    h = makeFxPanel({ fx_get_module_output_gain_db: ({ module }: { module: number }) => (module === 11 ? -2 : 0) });
    h.panel.assets.value = { nam: { path: '/m/03_Plexi_Lead.nam', name: 'Plexi Lead.nam' }, cab: null, rev: null };
    h.panel.setValue('ottCompDown', 80);
    h.panel.setValue('modernDrivePct', 70);
    h.panel.setValue('shaperBoost', 0.5);
    const text = await h.panel.presetTextNow();
    expect(JSON.parse(text)).toEqual({
      version: 1,
      params: { digKnee: 0, digRatio: 20, gainKnob: 7 },
      nam: '03_Plexi_Lead',
    });
    expect(text.split('\n')[1]).toBe('  "version": 1,');
  });

  it('a trim that cannot be read after six tries keeps the one the panel set just before', async () => {
    let reads = 0;
    // the core answers no trim while the audio thread holds the effects host
    h = makeFxPanel({ fx_get_module_output_gain_db: ({ module }: { module: number }) => (module === 6 ? (reads++, null) : 1) }, 10);
    h.panel.setTrim(6, -2.25);
    const text = h.panel.presetTextNow();
    await run(100);
    expect(JSON.parse(await text).moduleOutGains).toEqual([1, 1, 1, 1, 1, 1, -2.25, 1, 1, 0, 0, 0]);
    expect(reads).toBe(6);
  });

  it('reads the trims only once the changes sent before the save are answered', async () => {
    let answered = false;
    h = makeFxPanel({
      fx_set_param: () => new Promise((resolve) => setTimeout(() => resolve((answered = true) && null), 40)),
      fx_get_module_output_gain_db: () => (answered ? -2.25 : 0),
    });
    h.panel.setTrim(6, -2.25);
    const text = h.panel.presetTextNow();
    await run(100);
    expect(JSON.parse(await text).moduleOutGains[6]).toBe(-2.25);
  });

  it('saves under the name plus ".json", then reads the list; a failure changes nothing', async () => {
    h = makeFxPanel({ fx_get_module_output_gain_db: 0, list_fx_presets: [{ name: 'warm', is_factory: false }] });
    expect(await h.panel.savePreset('warm')).toBe(true);
    const save = h.calls.find((c) => c.command === 'save_fx_preset')!;
    expect(save.args.name).toBe('warm.json');
    expect(JSON.parse(save.args.content).version).toBe(1);
    expect(h.panel.currentPreset.value).toBe('warm');
    expect(commands().at(-1)).toBe('list_fx_presets');
    h.answers.save_fx_preset = new Error('disk full');
    expect(await h.panel.savePreset('other')).toBe(false);
    expect(h.panel.currentPreset.value).toBe('warm');
    expect(warn).toHaveBeenCalledWith('[FX-PRESET] save failed', 'other', 'disk full');
  });

  const PRESET = {
    version: 1,
    params: { filterIn: 3, eq3Lo: 6, delayFb: 0.7, gainKnob: 5, compType: 'limiter', compOutLimiter: -2, ottCompDown: 90, limiterType: 'tapehack2', shaperBoost: 1 },
    routes: [0, 0, 0, 0],
    streamGains: [6, 6, 6, 6],
    bypass: { '0': false, '1': false, '3': false, '9': false },
    autoEnabled: { '0': false, '6': true },
    nam: 'Plexi',
    moduleOutGains: [1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4],
  };

  it('applies a preset in the given order, keeping the master section and resetting routes', async () => {
    h = makeFxPanel({
      load_fx_preset: JSON.stringify(PRESET),
      fx_resolve_asset: ({ name }: { name: string }) => `/m/${name}.nam`,
      fx_load_nam: 'Plexi.nam',
    });
    const heard: unknown[] = [];
    h.events.addEventListener('ag-all-release', (e) => heard.push((e as CustomEvent).detail));
    h.panel.bypass.value = twelve(true);
    const loading = h.panel.loadPreset({ name: 'lead', is_factory: true });
    await run(100);
    expect(await loading).toBe(true);
    expect(h.calls[0]).toEqual({ command: 'load_fx_preset', args: { name: 'lead', isFactory: true, checkAppSnapshot: false } });
    const order = commands().filter((c, i, all) => c !== all[i - 1]);
    expect(order).toEqual([
      'load_fx_preset',
      'fx_resolve_asset',
      'fx_load_nam',
      'fx_set_route',
      'fx_set_stream_gain',
      'fx_set_param',
      'fx_set_bypass',
      'fx_set_param',
    ]);
    expect(h.calls.filter((c) => c.command === 'fx_set_route').map((c) => c.args.route)).toEqual([1, 2, 2, 2]);
    expect(h.calls.filter((c) => c.command === 'fx_set_stream_gain').map((c) => c.args.db)).toEqual([0, 0, 0, 0]);
    const params = h.params();
    expect(params).toContain('gain in_0 3');
    expect(params).toContain('eq3 lo 0.9992');
    expect(params).toContain('comp type_digital 0');
    expect(params).toContain('gain out_1 -2');
    expect(params).toContain('nam input_gain -40');
    expect(params.filter((p) => p.startsWith('eq_parametric')).length).toBe(58);
    expect(params.slice(-10)).toEqual(['gain out_10 0', ...[1, 2, 0, 0, 0, 0, 0, 0, 0].map((db, s) => `gain out_${s} ${db}`)]);
    expect(params.some((p) => /^(ott|limiter|inflamer) |in_11|out_9|out_11/.test(p))).toBe(false);
    expect(bypassSends().slice(0, 2)).toEqual(['0:false', '3:false']);
    expect(h.panel.bypass.value[1]).toBe(true);
    expect(h.panel.bypass.value[9]).toBe(true);
    expect(h.panel.autoEnabled.value.slice(0, 9)).toEqual([false, true, false, false, false, true, false, false, true]);
    expect([h.panel.value('ottCompDown'), h.panel.value('limiterType'), h.panel.value('shaperBoost')]).toEqual([50, 'mastering2', 0]);
    expect(h.panel.routes).toEqual([1, 2, 2, 2]);
    expect(h.panel.currentPreset.value).toBe('lead');
    expect(heard).toEqual([null]);
  });

  it('a preset without an amp model resets the drive as after a model change', async () => {
    h = makeFxPanel({ load_fx_preset: '{"params":{"gainKnob":3}}' });
    h.panel.setDrive(4);
    h.clear();
    await h.panel.loadPreset({ name: 'plain', is_factory: false });
    expect(h.params().filter((p) => p.startsWith('nam input_gain'))).toEqual(['nam input_gain -24']);
  });

  it.each([
    ['a failed load', new Error('no such preset'), 'no such preset'],
    ['a preset that is no object', '[1, 2]', 'FX preset must be a JSON object'],
  ])('%s leaves the current preset and writes the warning', async (_, answer, error) => {
    h = makeFxPanel({ load_fx_preset: answer });
    h.panel.currentPreset.value = 'kept';
    expect(await h.panel.loadPreset({ name: 'bad', is_factory: false })).toBe(false);
    expect(h.panel.currentPreset.value).toBe('kept');
    expect(warn).toHaveBeenCalledWith('[FX-PRESET] load failed', 'bad', error);
    expect(commands()).toEqual(['load_fx_preset']);
  });

  it('steps wrap around the list: ▼ from the last goes to the first; from none, ▲ goes to the last', async () => {
    const list = ['a', 'b', 'c'].map((name) => ({ name, is_factory: false }));
    h = makeFxPanel({ list_fx_presets: list, load_fx_preset: '{}' });
    const loaded = () => h.calls.filter((c) => c.command === 'load_fx_preset').map((c) => c.args.name);
    await h.panel.stepPreset(-1);
    expect(commands()[0]).toBe('list_fx_presets');
    h.panel.currentPreset.value = 'c';
    await h.panel.stepPreset(1);
    h.panel.currentPreset.value = null;
    await h.panel.stepPreset(1);
    expect(loaded()).toEqual(['c', 'a', 'a']);
  });
});
