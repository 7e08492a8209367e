// The FX preset document: its defaults, the difference that a save writes, and
// the reading that a load fills back into a full state.

import { clamp } from './fxMath';
import { isObject } from '../../ipc/jsonShape';

export const STAGE_COUNT = 12;

export type ParamValue = number | string | boolean;
export type FxParams = Record<string, ParamValue>;

/** Named values with the defaults that a preset leaves out. */
export const PRESET_PARAM_DEFAULTS: Readonly<FxParams> = Object.freeze({
  filterIn: 0,
  filterOut: 0,
  lowCut: 0,
  highCut: 1,
  eq3Lo: 0,
  eq3Mid: 0,
  eq3Hi: 0,
  compType: 'digital',
  compOutVintage: 0,
  compOutDigital: 0,
  compOutLimiter: 0,
  digThresh: -15,
  digAttack: 1,
  digKnee: 5,
  digRelease: 50,
  digRatio: 4,
  vintageDrive: 0,
  vintageSpeed: 0,
  gainKnob: 10,
  pedalGain: 0,
  namPostFx: false,
  chorusMix: 0.25,
  chorusSpeed: 0.5,
  chorusDepth: 1,
  delayNote: '8',
  delayPingPong: false,
  delayFb: 0.5,
  delayMix: 0.2,
  reverbType: 'ir',
  reverbPredelayMs: 20,
  reverbWet: 0.2,
  reverbRegen: 0.25,
  reverbTailLo: 0,
  reverbTailMid: 0,
  reverbTailHi: 0,
  reverbAtMax: true,
  reverbLenSec: 0,
  ottCompDown: 50,
  ottCompUp: 50,
  ottDepth: 50,
  ottLo: 0,
  ottMid: 0,
  ottHi: 0,
  ottLowMidFreq: 350,
  ottMidHighFreq: 1000,
  limiterType: 'mastering2',
  modernDrivePct: 30,
  limiterTapeDrive: 0.25,
  limiterScope: 50,
  limiterGirth: 50,
  shaperBoost: 0,
});

/** The master section's values, which presets never carry. */
export const MASTER_PARAMS = [
  'ottCompDown',
  'ottCompUp',
  'ottDepth',
  'ottLo',
  'ottMid',
  'ottHi',
  'ottLowMidFreq',
  'ottMidHighFreq',
  'limiterType',
  'modernDrivePct',
  'limiterTapeDrive',
  'limiterScope',
  'limiterGirth',
  'shaperBoost',
] as const;

export const MASTER_STAGES = [9, 10, 11] as const;
export const AUTO_STAGES = [0, 1, 5, 8, 9] as const;
/** Stages without a strip, kept bypassed whatever a preset holds. */
export const KEPT_OFF_STAGES = [1, 5, 8] as const;

export const DEFAULT_ROUTES: readonly number[] = [1, 2, 2, 2];
export const DEFAULT_STREAM_GAINS: readonly number[] = [0, 0, 0, 0];
export const defaultPresetBypass = (): boolean[] => Array(STAGE_COUNT).fill(true);
export const defaultAutoEnabled = (): boolean[] => Array.from({ length: STAGE_COUNT }, (_, s) => (AUTO_STAGES as readonly number[]).includes(s));

export interface FxEqBand {
  enabled: boolean;
  hidden: boolean;
  type: 'hpf' | 'peak' | 'lpf';
  mode: 'filter' | 'shelf';
  freq: number;
  gain: number;
  q: number;
  channel: 'stereo' | 'mid' | 'side';
}

export function defaultEqBands(): FxEqBand[] {
  const band = (type: FxEqBand['type'], freq: number, q: number, enabled: boolean, hidden = false): FxEqBand => ({
    enabled,
    hidden,
    type,
    mode: 'filter',
    freq,
    gain: 0,
    q,
    channel: 'stereo',
  });
  return [
    band('hpf', 80, 0.707, false),
    band('peak', 200, 1, true),
    band('peak', 1000, 1, true),
    band('peak', 5000, 1, true),
    ...Array.from({ length: 9 }, () => band('peak', 1000, 1, false, true)),
    band('lpf', 10000, 0.707, false),
  ];
}

const CHANNEL_CODE: Record<string, number> = { stereo: 0, mid: 1, side: 2 };

const finiteOr = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** The "eq_parametric" parameters that set the 14 bands, in band order. */
export function eqBandParams(bands: readonly Partial<FxEqBand>[]): Array<[string, number]> {
  const defaults = defaultEqBands();
  const out: Array<[string, number]> = [];
  for (let i = 0; i < 14; i += 1) {
    const band = bands[i] ?? defaults[i];
    const base = defaults[i];
    const freq = clamp(finiteOr(band.freq, base.freq), 30, 20000);
    const gain = clamp(finiteOr(band.gain, base.gain), -12, 12);
    const q = clamp(finiteOr(band.q, base.q), 0.1, 10);
    const channel = CHANNEL_CODE[band.channel ?? 'stereo'] ?? 0;
    const enabled = band.enabled === true;
    if (i === 0 || i === 13) {
      const prefix = i === 0 ? 'hpf' : 'lpf';
      const shelf = enabled && band.mode === 'shelf';
      out.push(
        [`${prefix}_mode`, shelf ? 1 : 0],
        [`${prefix}_gain`, shelf ? gain : 0],
        [`${prefix}_freq`, enabled ? freq : i === 0 ? 20 : 20000],
        [`${prefix}_q`, q],
        [`${prefix}_channel`, channel],
      );
    } else {
      const n = i - 1;
      out.push([`band_${n}_freq`, freq], [`band_${n}_gain`, enabled ? gain : 0], [`band_${n}_q`, q], [`band_${n}_channel`, channel]);
    }
  }
  return out;
}

/** Everything a preset can say, filled out to a full state. */
export interface FxPresetState {
  params: FxParams;
  routes: number[];
  streamGains: number[];
  bypass: boolean[];
  autoEnabled: boolean[];
  nam: string | null;
  cab: string | null;
  reverbIr: string | null;
  namOutputGainDb: number | null;
  moduleOutGains: number[] | null;
  eqBands: FxEqBand[] | null;
}

export function defaultPresetState(): FxPresetState {
  return {
    params: { ...PRESET_PARAM_DEFAULTS },
    routes: [...DEFAULT_ROUTES],
    streamGains: [...DEFAULT_STREAM_GAINS],
    bypass: defaultPresetBypass(),
    autoEnabled: defaultAutoEnabled(),
    nam: null,
    cab: null,
    reverbIr: null,
    namOutputGainDb: null,
    moduleOutGains: null,
    eqBands: null,
  };
}

/** A snapshot with the master section set back to its defaults. */
export function withoutMasterSection(state: FxPresetState): FxPresetState {
  const params = { ...state.params };
  for (const name of MASTER_PARAMS) params[name] = PRESET_PARAM_DEFAULTS[name];
  const bypass = [...state.bypass];
  const autoEnabled = [...state.autoEnabled];
  const defaultsAuto = defaultAutoEnabled();
  for (const s of MASTER_STAGES) {
    bypass[s] = true;
    autoEnabled[s] = defaultsAuto[s];
  }
  const moduleOutGains = state.moduleOutGains?.map((db, s) => ((MASTER_STAGES as readonly number[]).includes(s) ? 0 : db)) ?? null;
  return { ...state, params, bypass, autoEnabled, moduleOutGains };
}

const sameList = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function flagDifferences(flags: readonly boolean[], defaults: readonly boolean[]): Record<string, boolean> | null {
  const out: Record<string, boolean> = {};
  flags.forEach((flag, s) => {
    if (flag !== defaults[s]) out[String(s)] = flag;
  });
  return Object.keys(out).length > 0 ? out : null;
}

/** The preset's JSON text: only what differs from the defaults, two-space indented. */
export function presetText(state: FxPresetState): string {
  const doc: Record<string, unknown> = { version: 1 };
  const params: FxParams = {};
  for (const [name, fallback] of Object.entries(PRESET_PARAM_DEFAULTS)) {
    const value = state.params[name];
    if (value !== undefined && value !== fallback) params[name] = value;
  }
  if (Object.keys(params).length > 0) doc.params = params;
  if (!sameList(state.routes, DEFAULT_ROUTES)) doc.routes = state.routes;
  if (!sameList(state.streamGains, DEFAULT_STREAM_GAINS)) doc.streamGains = state.streamGains;
  const bypass = flagDifferences(state.bypass, defaultPresetBypass());
  if (bypass) doc.bypass = bypass;
  const auto = flagDifferences(state.autoEnabled, defaultAutoEnabled());
  if (auto) doc.autoEnabled = auto;
  if (state.nam) doc.nam = state.nam;
  if (state.cab) doc.cab = state.cab;
  if (state.reverbIr) doc.reverbIr = state.reverbIr;
  if (state.namOutputGainDb !== null) doc.namOutputGainDb = state.namOutputGainDb;
  if (state.moduleOutGains && state.moduleOutGains.some((db) => db !== 0)) doc.moduleOutGains = state.moduleOutGains;
  if (state.eqBands) doc.eqBands = state.eqBands;
  return JSON.stringify(doc, null, 2);
}

export type PresetRead = { ok: true; state: FxPresetState } | { ok: false; error: string };


function takeFlags(into: boolean[], source: unknown): void {
  if (!isObject(source)) return;
  for (const [key, flag] of Object.entries(source)) {
    const stage = Number(key);
    if (Number.isInteger(stage) && stage >= 0 && stage < STAGE_COUNT && typeof flag === 'boolean' && String(stage) === key) into[stage] = flag;
  }
}

const numberList = (value: unknown, length: number): number[] | null =>
  Array.isArray(value) && value.length === length && value.every((v) => typeof v === 'number' && Number.isFinite(v)) ? [...value] : null;

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Parses a preset's text and fills a full state from the defaults. */
export function readPreset(text: string): PresetRead {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (err) {
    return { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
  if (!isObject(doc)) return { ok: false, error: 'FX preset must be a JSON object' };
  const state = defaultPresetState();
  if (isObject(doc.params)) {
    for (const [name, value] of Object.entries(doc.params)) {
      const fallback = PRESET_PARAM_DEFAULTS[name];
      // a value of another type than its default keeps the default
      if (fallback !== undefined && typeof value === typeof fallback && (typeof value !== 'number' || Number.isFinite(value))) {
        state.params[name] = value as ParamValue;
      }
    }
  }
  state.routes = numberList(doc.routes, 4) ?? state.routes;
  state.streamGains = numberList(doc.streamGains, 4) ?? state.streamGains;
  takeFlags(state.bypass, doc.bypass);
  takeFlags(state.autoEnabled, doc.autoEnabled);
  state.nam = textOrNull(doc.nam);
  state.cab = textOrNull(doc.cab);
  state.reverbIr = textOrNull(doc.reverbIr);
  if (typeof doc.namOutputGainDb === 'number' && Number.isFinite(doc.namOutputGainDb)) state.namOutputGainDb = doc.namOutputGainDb;
  state.moduleOutGains = numberList(doc.moduleOutGains, STAGE_COUNT);
  if (Array.isArray(doc.eqBands) && doc.eqBands.length > 0) state.eqBands = doc.eqBands.filter(isObject) as unknown as FxEqBand[];
  return { ok: true, state };
}
