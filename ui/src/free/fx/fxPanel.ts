// The output FX panel's state and flows: the page-start sequence, every
// opening, the meters, automatic calibration, BYPASS ALL, the assets, and the
// FX presets. The strips draw from this state and change it only through its
// methods, which send each change to the core at once.
//
// Page thread only. Times come from `now` and timers from the page's own
// setTimeout/setInterval, so tests drive them with a fake clock.

import { isNumber } from '../../ipc/jsonShape';
import { signal } from '@preact/signals';
import { FxCommands, NO_ANSWER, type RawInvoke } from './fxCommands';
import {
  assetDisplayName,
  assetPresetName,
  bandPosition,
  chorusParams,
  chosenReverbLength,
  clamp,
  delayMs,
  delayPosition,
  inputSetTrim,
  isCleanModel,
  limitSetTrim,
  modernDriveDb,
  scopeGirthParam,
  type AssetKind,
} from './fxMath';
import {
  AUTO_STAGES,
  DEFAULT_ROUTES,
  DEFAULT_STREAM_GAINS,
  defaultAutoEnabled,
  eqBandParams,
  KEPT_OFF_STAGES,
  MASTER_STAGES,
  PRESET_PARAM_DEFAULTS,
  presetText,
  readPreset,
  STAGE_COUNT,
  withoutMasterSection,
  type FxEqBand,
  type FxParams,
  type FxPresetState,
  type ParamValue,
} from './fxPreset';

export const MODULE_STAGE: Readonly<Record<string, number>> = {
  eq3: 0,
  xhighpass: 0,
  ylowpass: 0,
  comp: 1,
  centaur: 2,
  nam: 3,
  ir: 4,
  chorus: 5,
  delay: 6,
  reverb: 7,
  eq_parametric: 8,
  ott: 9,
  inflamer: 10,
  limiter: 11,
};

/** The stages whose output trim a strip shows. */
export const TRIM_STAGES = [0, 4, 6, 9, 11] as const;

/** The panel's own starting values, where they differ from a preset's defaults. */
export const PANEL_START: Readonly<FxParams> = Object.freeze({
  ...PRESET_PARAM_DEFAULTS,
  digKnee: 0,
  digRatio: 20,
  gainKnob: 7,
  ottLowMidFreq: 88,
  ottMidHighFreq: 2500,
});

export const METER_POLL_MS = 50;
export const CALIBRATE_DEBOUNCE_MS = 300;
export const CALIBRATE_FOLLOW_MS = 1200;
export const APPLY_HOLD_MS = 400;
export const CLIP_SHOW_MS = 1000;
export const TRIM_FOLLOW_STEP_MS = 25;
export const RELEASE_FOLLOW_MS = 300;
export const BYPASS_ALL_RELEASE_MS = 150;
const GR_HOLD_MS = 1000;
const PEAK_HOLD_MS = 4000;
const TRIM_READ_TRIES = 6;
/** Times the reverb's length is asked for after a load while the core's effects host is busy. */
const REVERB_INFO_TRIES = 10;
const PEDAL_OFF = 0.0001;
const PING_PONG_MIN_FEEDBACK = 0.3;
const CLIP_FLAGS: ReadonlyArray<[number, number[]]> = [
  [0, [0]],
  [1, [1]],
  [3, [2, 3, 4]],
  [5, [5]],
  [6, [6]],
  [7, [7]],
  [8, [8]],
  [9, [9]],
  [11, [10, 11, 12]],
];

export type ParamSend = [module: string, param: string, value: number];
export type AgReleaseDetail = { module: number; followMs: number } | null;
export interface LoadedAsset {
  path: string;
  /** The text the core answered when it loaded the file. */
  name: string;
}
export interface FxPresetEntry {
  name: string;
  is_factory: boolean;
}
type Listen = (event: 'audio-engine-restarted', handler: (payload: unknown) => void) => Promise<unknown>;

export interface FxPanelOptions {
  invoke: () => RawInvoke | null;
  listen?: Listen;
  /** Where "ag-all-release" is raised and heard. */
  events?: EventTarget;
  now?: () => number;
  /** How long the page is given to settle before the amp drive is set (and between trim reads). */
  settleMs?: number;
}

const num = (value: ParamValue | undefined, fallback = 0): number => (typeof value === 'number' ? value : fallback);
const sleep = (ms: number) => (ms > 0 ? new Promise<void>((resolve) => setTimeout(resolve, ms)) : Promise.resolve());

/** What a named value sends to the core, given all values and the output rate. */
export function paramSends(name: string, p: FxParams, rate: number): ParamSend[] {
  const v = num(p[name]);
  const chorus = () => {
    const c = chorusParams(num(p.chorusSpeed), num(p.chorusDepth));
    return [['chorus', 'speed', c.speed], ['chorus', 'depth', c.depth]] as ParamSend[];
  };
  switch (name) {
    case 'filterIn':
      return [['gain', 'in_0', v]];
    case 'filterOut':
      return [['gain', 'out_0', v]];
    case 'lowCut':
      return [['xhighpass', 'freq', v]];
    case 'highCut':
      return [['ylowpass', 'freq', v]];
    case 'eq3Lo':
    case 'eq3Mid':
    case 'eq3Hi':
      return [['eq3', name.slice(3).toLowerCase(), bandPosition(v)]];
    case 'compType':
      return [['comp', p.compType === 'vintage' ? 'type_vintage' : 'type_digital', 0]];
    case 'digThresh':
      return [['comp', 'digital_threshold', v]];
    case 'digAttack':
      return [['comp', 'digital_attack', v]];
    case 'digKnee':
      return [['comp', 'digital_knee', v]];
    case 'digRelease':
      return [['comp', 'digital_release', v]];
    case 'digRatio':
      return [['comp', 'digital_ratio', v]];
    case 'vintageDrive':
      return [['comp', 'vintage_input', v]];
    case 'vintageSpeed':
      return [['comp', 'vintage_speed', 1 - v]];
    case 'gainKnob':
      return [['nam', 'input_gain', (v - 10) * 8]];
    case 'pedalGain':
      return [['centaur', 'gain', Math.max(PEDAL_OFF, v)]];
    case 'namPostFx':
      return [['nam', 'post_fx', p.namPostFx === true ? 1 : 0]];
    case 'chorusMix':
      return [['chorus', 'dry_wet', v]];
    case 'chorusSpeed':
    case 'chorusDepth':
      return chorus();
    case 'delayNote':
      return [['delay', 'time', delayPosition(delayMs(String(p.delayNote)), rate)]];
    case 'delayPingPong':
      return [['delay', 'ping_pong', p.delayPingPong === true ? 1 : 0]];
    case 'delayFb':
      return [['delay', 'feedback', v]];
    case 'delayMix':
      return [['delay', 'dry_wet', v]];
    case 'reverbType':
      return [['reverb', p.reverbType === 'algo' ? 'type_algo' : 'type_ir', 0]];
    case 'reverbPredelayMs':
      return [['reverb', 'predelay_ms', v]];
    case 'reverbWet':
      return [['reverb', 'wetness', v]];
    case 'reverbRegen':
      return [['reverb', 'regen', v]];
    case 'reverbTailLo':
    case 'reverbTailMid':
    case 'reverbTailHi':
      return [['reverb', `tail_${name.slice(10).toLowerCase()}`, bandPosition(v)]];
    case 'ottCompDown':
      return [['ott', 'comp_depth', v / 100]];
    case 'ottCompUp':
      return [['ott', 'lift_depth', v / 200]];
    case 'ottDepth':
      return [['ott', 'depth', v / 100]];
    case 'ottLo':
      return [['ott', 'lo_gain', v]];
    case 'ottMid':
      return [['ott', 'mid_gain', v]];
    case 'ottHi':
      return [['ott', 'hi_gain', v]];
    case 'ottLowMidFreq':
      return [['ott', 'low_mid_freq', v]];
    case 'ottMidHighFreq':
      return [['ott', 'mid_high_freq', v]];
    case 'limiterType':
      return [
        ['limiter', `type_${String(p.limiterType)}`, 0],
        ['gain', 'in_11', p.limiterType === 'tapehack2' ? 0 : modernDriveDb(num(p.modernDrivePct))],
      ];
    case 'modernDrivePct':
      return [['gain', 'in_11', modernDriveDb(v)]];
    case 'limiterTapeDrive':
      return [['limiter', 'drive', v]];
    case 'limiterScope':
      return [['limiter', 'scope', scopeGirthParam(v)]];
    case 'limiterGirth':
      return [['limiter', 'girth', scopeGirthParam(v)]];
    case 'shaperBoost':
      return [['inflamer', 'drive', 0.5 + 0.5 * clamp(v, 0, 1)]];
    default:
      return [];
  }
}

/** The instrument chain's named values that a preset apply sends, in order. */
const APPLIED_PARAMS = [
  'filterIn',
  'filterOut',
  'lowCut',
  'highCut',
  'eq3Lo',
  'eq3Mid',
  'eq3Hi',
  'digThresh',
  'digAttack',
  'digKnee',
  'digRelease',
  'digRatio',
  'vintageDrive',
  'vintageSpeed',
  'compType',
  'namPostFx',
  'chorusMix',
  'chorusSpeed',
  'delayNote',
  'delayPingPong',
  'delayFb',
  'delayMix',
  'reverbType',
  'reverbPredelayMs',
  'reverbWet',
  'reverbRegen',
  'reverbTailLo',
  'reverbTailMid',
  'reverbTailHi',
];

const compTrimName = (type: ParamValue | undefined) =>
  type === 'vintage' ? 'compOutVintage' : type === 'limiter' ? 'compOutLimiter' : 'compOutDigital';

export class FxPanel {
  readonly fx: FxCommands;
  private readonly listen?: Listen;
  private readonly events: EventTarget;
  private readonly now: () => number;
  private readonly settleMs: number;

  readonly open = signal(false);
  /** The strips have been built (first opening). */
  readonly drawn = signal(false);
  readonly bypass = signal<boolean[]>(Array.from({ length: STAGE_COUNT }, (_, s) => s !== 9 && s !== 11));
  readonly autoEnabled = signal<boolean[]>(defaultAutoEnabled());
  readonly values = signal<FxParams>({ ...PANEL_START });
  /** The output trims the strips show, as last read from the core. */
  readonly trims = signal<number[]>(Array(STAGE_COUNT).fill(0));
  readonly currentPreset = signal<string | null>(null);
  readonly presets = signal<FxPresetEntry[]>([]);
  readonly assets = signal<Record<AssetKind, LoadedAsset | null>>({ nam: null, cab: null, rev: null });
  /** The reverb IR's full length in seconds (0 without one). */
  readonly reverbFull = signal(0);
  readonly meters = signal<number[] | null>(null);
  readonly clipUntil = signal<number[]>(Array(STAGE_COUNT).fill(0));
  /**
   * Which stages' names show the clip colour, as of the latest meter reading:
   * strips without a meter of their own (AMP, DEL, REV) redraw only through it,
   * so the colour goes once a reading comes after the hold time.
   */
  readonly clipLit = signal<readonly boolean[]>(Array(STAGE_COUNT).fill(false));
  readonly bypassAllActive = signal(false);
  /** Held gain reductions (readings 24..30), two-second peaks and RMS per stage. */
  readonly heldGr = Array(7).fill(0) as number[];
  readonly heldPeak = Array(STAGE_COUNT).fill(0) as number[];
  readonly heldRms = Array(STAGE_COUNT).fill(0) as number[];
  private readonly heldGrAt = Array(7).fill(0) as number[];
  private readonly heldPeakAt = Array(STAGE_COUNT).fill(0) as number[];
  private readonly heldRmsAt = Array(STAGE_COUNT).fill(0) as number[];

  rate = 48000;
  routes = [...DEFAULT_ROUTES];
  streamGains = [...DEFAULT_STREAM_GAINS];
  eqBands: FxEqBand[] | null = null;

  private pushDepth = 0;
  private applying = false;
  private applyHoldUntil = 0;
  private calibrateTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollInFlight = false;
  private inputReadings: number[] | null = null;
  private bypassAllSaved: { flags: boolean[]; trims: Array<number | null>; noRestore: boolean[] } | null = null;
  private bypassAllBusy: Promise<void> = Promise.resolve();
  private followTimers = new Set<ReturnType<typeof setInterval>>();
  private agListener: ((event: Event) => void) | null = null;

  constructor(options: FxPanelOptions) {
    this.fx = new FxCommands(options.invoke);
    this.listen = options.listen;
    this.events = options.events ?? new EventTarget();
    this.now = options.now ?? (() => Date.now());
    this.settleMs = options.settleMs ?? 50;
  }

  // ---- sending ----

  /** Sends one parameter and counts it as a change of its stage. */
  setParam(module: string, param: string, value: number): void {
    this.fx.send('set_param', { module, param, value });
    const stage = MODULE_STAGE[module];
    if (stage !== undefined) this.stageChanged(stage);
  }

  private async setParamAwaited(module: string, param: string, value: number): Promise<void> {
    await this.fx.sendAwaited('set_param', { module, param, value });
  }

  private stageChanged(stage: number): void {
    this.markNoRestore(stage);
    this.maybeCalibrate(stage);
  }

  /** Runs `body` as the first push of newly drawn controls. */
  pushing<T>(body: () => T): T {
    this.pushDepth += 1;
    try {
      return body();
    } finally {
      this.pushDepth -= 1;
    }
  }

  value(name: string): ParamValue {
    return this.values.value[name] ?? PANEL_START[name];
  }

  /** A control's change: stores the value and sends what it maps to. */
  setValue(name: string, value: ParamValue): void {
    const before = this.values.value;
    let next: FxParams = { ...before, [name]: value };
    const sends = paramSends(name, next, this.rate);
    if (name === 'delayPingPong' && value === true && num(next.delayFb) < PING_PONG_MIN_FEEDBACK) {
      next = { ...next, delayFb: PING_PONG_MIN_FEEDBACK };
      sends.push(...paramSends('delayFb', next, this.rate));
    }
    if (name === 'delayFb' && next.delayPingPong === true && num(next.delayFb) < PING_PONG_MIN_FEEDBACK) {
      next = { ...next, delayFb: PING_PONG_MIN_FEEDBACK };
      sends.splice(0, sends.length, ...paramSends('delayFb', next, this.rate));
    }
    this.values.value = next;
    for (const [module, param, v] of sends) this.setParam(module, param, v);
    if (name === 'shaperBoost') this.followBoost();
    if (name === 'pedalGain') this.followPedal();
    if (name === 'filterIn') this.markNoRestore(0);
  }

  /** The amp drive knob, whose "input_gain" goes out only when the value changes. */
  setDrive(value: number, force = false): void {
    if (!force && value === this.value('gainKnob')) return;
    this.setValue('gainKnob', value);
  }

  // ---- bypass ----

  /** Sets a stage's flag as a strip does, with the stages that follow it. */
  setBypass(stage: number, bypassed: boolean): void {
    this.writeBypass(stage, bypassed);
    if (stage === 3) {
      this.writeBypass(4, bypassed, true);
      this.followPedal();
    }
    if (stage === 11) this.followBoost();
    if (!bypassed) this.maybeCalibrate(stage);
  }

  private writeBypass(stage: number, bypassed: boolean, onlyOnChange = false): void {
    if (onlyOnChange && this.bypass.value[stage] === bypassed) return;
    const flags = [...this.bypass.value];
    flags[stage] = bypassed;
    this.bypass.value = flags;
    this.fx.send('set_bypass', { module: stage, bypassed });
  }

  private async writeBypassAwaited(stage: number, bypassed: boolean): Promise<void> {
    const flags = [...this.bypass.value];
    flags[stage] = bypassed;
    this.bypass.value = flags;
    await this.fx.sendAwaited('set_bypass', { module: stage, bypassed });
  }

  /** Stage 2, the clean pedal: off while the amp is off or the pedal is down. */
  private followPedal(): void {
    const off = this.bypass.value[3] || num(this.value('pedalGain')) <= PEDAL_OFF;
    this.writeBypass(2, off, true);
  }

  /** Stage 10, the boost: off while the limiter is off or the boost is at 0 (sent on every change). */
  private followBoost(onlyOnChange = false): void {
    const off = this.bypass.value[11] || num(this.value('shaperBoost')) <= 0.001;
    this.writeBypass(10, off, onlyOnChange);
  }

  private bypassKeptOff(): Promise<void[]> {
    return Promise.all(KEPT_OFF_STAGES.map((s) => this.writeBypassAwaited(s, true)));
  }

  // ---- automatic calibration ----

  private calibrationHeld(): boolean {
    return this.pushDepth > 0 || this.applying || this.now() < this.applyHoldUntil;
  }

  private maybeCalibrate(stage: number): void {
    if (!(AUTO_STAGES as readonly number[]).includes(stage)) return;
    if (!this.autoEnabled.value[stage] || this.bypass.value[stage] || this.calibrationHeld()) return;
    const pending = this.calibrateTimers.get(stage);
    if (pending !== undefined) clearTimeout(pending);
    this.calibrateTimers.set(
      stage,
      setTimeout(() => {
        this.calibrateTimers.delete(stage);
        this.fx.send('calibrate_module', { module: stage });
        this.raiseAgRelease({ module: stage, followMs: CALIBRATE_FOLLOW_MS });
      }, CALIBRATE_DEBOUNCE_MS),
    );
  }

  setAutoEnabled(stage: number, on: boolean): void {
    const flags = [...this.autoEnabled.value];
    flags[stage] = on;
    this.autoEnabled.value = flags;
    if (on) this.maybeCalibrate(stage);
  }

  raiseAgRelease(detail: AgReleaseDetail): void {
    this.events.dispatchEvent(new CustomEvent('ag-all-release', { detail }));
  }

  // ---- output trims ----

  async readTrim(stage: number): Promise<number | null> {
    const db = await this.fx.ask<number | null>('get_module_output_gain_db', { module: stage });
    if (db === NO_ANSWER || !isNumber(db)) return null;
    const shown = clamp(db, -24, stage === 11 ? 0 : 24);
    const trims = [...this.trims.value];
    trims[stage] = shown;
    this.trims.value = trims;
    return db;
  }

  /** A strip's trim box: sends `out_` + stage. */
  setTrim(stage: number, db: number): void {
    const trims = [...this.trims.value];
    trims[stage] = db;
    this.trims.value = trims;
    // the TONE trim is also a named value of presets
    if (stage === 0) this.values.value = { ...this.values.value, filterOut: db };
    this.fx.send('set_param', { module: 'gain', param: `out_${stage}`, value: db });
  }

  /** Reads the trims of `stages` every 25 ms for `ms`. */
  followTrims(stages: readonly number[], ms: number): void {
    const until = this.now() + ms;
    const timer = setInterval(() => {
      if (this.now() > until) {
        clearInterval(timer);
        this.followTimers.delete(timer);
        return;
      }
      for (const s of stages) void this.readTrim(s);
    }, TRIM_FOLLOW_STEP_MS);
    this.followTimers.add(timer);
  }

  private listenForAgRelease(): void {
    if (this.agListener) return;
    this.agListener = (event: Event) => {
      const detail = (event as CustomEvent<AgReleaseDetail>).detail;
      if (detail && typeof detail.module === 'number') {
        if ((TRIM_STAGES as readonly number[]).includes(detail.module)) this.followTrims([detail.module], detail.followMs);
      } else {
        this.followTrims(TRIM_STAGES, RELEASE_FOLLOW_MS);
      }
    };
    this.events.addEventListener('ag-all-release', this.agListener);
  }

  // ---- calibrate buttons ----

  startCapture(stage: number): void {
    this.fx.send('start_gain_capture', { module: stage });
  }

  stopCapture(stage: number): void {
    this.fx.send('stop_gain_capture', { module: stage });
    this.followTrims([stage], RELEASE_FOLLOW_MS);
  }

  cancelCapture(stage: number): void {
    this.fx.send('cancel_gain_capture', { module: stage });
  }

  /** Limit's "Set": the held two-second peak lands at −0.5 dB. */
  limitSet(): void {
    const trim = limitSetTrim(this.trims.value[11], this.heldPeak[11]);
    if (trim !== null) this.setTrim(11, trim);
  }

  /** INPUT "Set": collects reading 0 at every meter poll until finished. */
  startInputCollect(): void {
    this.inputReadings = [];
  }

  finishInputCollect(): void {
    const readings = this.inputReadings ?? [];
    this.inputReadings = null;
    const trim = inputSetTrim(num(this.value('filterIn')), readings);
    if (trim !== null) this.setValue('filterIn', trim);
  }

  // ---- meters ----

  takeMeters(readings: unknown): void {
    if (!Array.isArray(readings) || readings.length < 72) return;
    const m = readings.map((r) => (isNumber(r) ? r : 0));
    const now = this.now();
    if (this.inputReadings) this.inputReadings.push(m[0]);
    if (m.length > 84) {
      const until = [...this.clipUntil.value];
      let changed = false;
      for (const [stage, flags] of CLIP_FLAGS) {
        if (flags.some((f) => m[72 + f] > 0)) {
          until[stage] = now + CLIP_SHOW_MS;
          changed = true;
        }
      }
      if (changed) this.clipUntil.value = until;
    }
    const lit = this.clipUntil.value.map((until) => now < until);
    if (lit.some((on, stage) => on !== this.clipLit.value[stage])) this.clipLit.value = lit;
    for (let i = 0; i < 7; i += 1) {
      const r = m[24 + i];
      if (r < this.heldGr[i] || now - this.heldGrAt[i] > GR_HOLD_MS) {
        this.heldGr[i] = r;
        this.heldGrAt[i] = now;
      }
    }
    for (let s = 0; s < STAGE_COUNT; s += 1) {
      const peak = m[45 + s];
      if (peak > this.heldPeak[s] || now - this.heldPeakAt[s] > PEAK_HOLD_MS) {
        this.heldPeak[s] = peak;
        this.heldPeakAt[s] = now;
      }
      const rms = m[57 + s];
      if (rms > this.heldRms[s] || now - this.heldRmsAt[s] > PEAK_HOLD_MS) {
        this.heldRms[s] = rms;
        this.heldRmsAt[s] = now;
      }
    }
    this.meters.value = m;
  }

  /** Whether a stage's name shows red. */
  clipping(stage: number): boolean {
    return this.clipLit.value[stage] && this.now() < this.clipUntil.value[stage];
  }

  private async pollOnce(): Promise<void> {
    if (this.pollInFlight) return;
    this.pollInFlight = true;
    try {
      const answer = await this.fx.ask<number[]>('get_meters');
      if (answer !== NO_ANSWER) this.takeMeters(answer);
    } finally {
      this.pollInFlight = false;
    }
  }

  private startPolling(): void {
    if (this.pollTimer !== null || !this.fx.connected) return;
    this.pollTimer = setInterval(() => void this.pollOnce(), METER_POLL_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  // ---- page start, opening, closing ----

  /** The page-start sequence; its steps reach the core in this order. */
  async pageStart(): Promise<void> {
    await this.bypassKeptOff();
    this.routes = [...DEFAULT_ROUTES];
    this.streamGains = [...DEFAULT_STREAM_GAINS];
    for (let stream = 0; stream < 4; stream += 1) await this.fx.sendAwaited('set_route', { stream, route: DEFAULT_ROUTES[stream] });
    for (let stream = 0; stream < 4; stream += 1) await this.fx.sendAwaited('set_stream_gain', { stream, db: 0 });
    await this.readRate();
    if (this.listen) {
      await this.listen('audio-engine-restarted', () => void this.engineRestarted()).catch(() => undefined);
    }
    await this.setParamAwaited('nam', 'input_gain', (num(PANEL_START.gainKnob) - 10) * 8);
    await this.fx.sendAwaited('set_spectrum_enabled', { on: false });
    await this.setParamAwaited('delay', 'ping_pong', 0);
    await this.setParamAwaited('delay', 'time', delayPosition(delayMs('8'), this.rate));
    const boost = num(this.value('shaperBoost'));
    const steps: ParamSend[] = [
      ['comp', 'type_digital', 0],
      ['comp', 'digital_ratio', 4],
      ['comp', 'digital_knee', 5],
      ['limiter', 'type_mastering2', 0],
      ['limiter', 'dry_wet', 1],
      ['limiter', 'output', 1],
      ['ott', 'comp_depth', 0.5],
      ['ott', 'lift_depth', 0.25],
      ['ott', 'depth', 0.5],
      ['inflamer', 'drive', 0.5 + boost * 0.5],
    ];
    for (const [module, param, value] of steps) await this.setParamAwaited(module, param, value);
    for (const stage of MASTER_STAGES) await this.fx.sendAwaited('set_bypass', { module: stage, bypassed: this.bypass.value[stage] });
  }

  private async readRate(): Promise<number> {
    const rate = await this.fx.askCommand<number>('get_audio_sample_rate');
    this.rate = rate !== NO_ANSWER && isNumber(rate) && rate > 0 ? rate : 48000;
    return this.rate;
  }

  /** "audio-engine-restarted": a new rate reloads both responses and the delay time. */
  async engineRestarted(): Promise<void> {
    const before = this.rate;
    await this.readRate();
    if (this.rate === before) return;
    this.setParam('delay', 'time', delayPosition(delayMs(String(this.value('delayNote'))), this.rate));
    const { cab, rev } = this.assets.value;
    if (cab) await this.loadAsset('cab', cab.path);
    if (rev) await this.loadAsset('rev', rev.path);
  }

  /** Opens the panel: reads the flags, keeps 1, 5 and 8 off, loads the defaults the first time. */
  async openPanel(): Promise<void> {
    this.open.value = true;
    const flags = await this.fx.ask<boolean[]>('get_bypass_states');
    if (flags !== NO_ANSWER && Array.isArray(flags) && flags.length === STAGE_COUNT) this.bypass.value = flags.map((f) => f === true);
    await this.bypassKeptOff();
    if (!this.drawn.value) {
      this.listenForAgRelease();
      await this.loadDefaultAssets();
      this.drawn.value = true;
    }
    if (this.open.value) this.startPolling();
  }

  closePanel(): void {
    this.open.value = false;
    this.stopPolling();
  }

  private async loadDefaultAssets(): Promise<void> {
    const steps: Array<[AssetKind, string]> = [
      ['nam', 'default_nam_path'],
      ['cab', 'default_cab_ir_path'],
      ['rev', 'default_reverb_ir_path'],
    ];
    for (const [kind, ask] of steps) {
      if (this.assets.value[kind]) continue;
      const path = await this.fx.ask<string | null>(ask);
      if (path !== NO_ANSWER && typeof path === 'string' && path !== '') await this.loadAsset(kind, path);
    }
  }

  // ---- assets ----

  /** Loads an asset; answers whether it loaded (else the previous one stays). */
  async loadAsset(kind: AssetKind, path: string): Promise<boolean> {
    const command = kind === 'nam' ? 'load_nam' : kind === 'cab' ? 'load_ir' : 'load_reverb_ir';
    const name = await this.fx.ask<string>(command, { path });
    if (name === NO_ANSWER) return false;
    const wasClean = isCleanModel(this.assets.value.nam?.name ?? null);
    this.assets.value = { ...this.assets.value, [kind]: { path, name: typeof name === 'string' ? name : path } };
    if (kind === 'rev') await this.refreshReverbLength();
    if (kind === 'nam' && isCleanModel(this.assets.value.nam?.name ?? null) !== wasClean) this.resetDrive();
    return true;
  }

  shownAssetName(kind: AssetKind): string {
    const asset = this.assets.value[kind];
    return asset ? assetDisplayName(asset.name, kind) : '';
  }

  /** The ◂ and ▸ buttons: the neighbouring file of the current one. */
  async stepAsset(kind: AssetKind, delta: -1 | 1): Promise<void> {
    const current = this.assets.value[kind];
    if (!current) return;
    const extensions = kind === 'nam' ? ['nam', 'namb'] : ['wav'];
    const path = await this.fx.ask<string | null>('adjacent_path', { current: current.path, extensions, delta });
    if (path === NO_ANSWER || typeof path !== 'string' || path === '') return;
    if (!(await this.loadAsset(kind, path))) return;
    if (kind === 'nam') {
      await sleep(this.settleMs);
      this.resetDrive();
    }
  }

  /** The amp drive after a model change: 10 for a clean model, else 7; the pedal back at 0. */
  resetDrive(): void {
    this.setDrive(isCleanModel(this.assets.value.nam?.name ?? null) ? 10 : 7);
    if (num(this.value('pedalGain')) > PEDAL_OFF) this.setValue('pedalGain', 0);
  }

  /**
   * Reads the loaded response's full length. It runs after a load that
   * succeeded, so a response is there: the core answers null at once when its
   * effects host is busy for that instant, and a busy host is asked again
   * rather than taken for "no response", which would hide the length box.
   */
  async refreshReverbLength(): Promise<void> {
    let full = 0;
    for (let attempt = 0; attempt < REVERB_INFO_TRIES && full <= 0; attempt += 1) {
      if (attempt > 0) await sleep(this.settleMs);
      const info = await this.fx.ask<[number, number] | null>('get_reverb_ir_info');
      full = info !== NO_ANSWER && Array.isArray(info) && isNumber(info[0]) && isNumber(info[1]) && info[1] > 0 ? info[0] / info[1] : 0;
    }
    this.reverbFull.value = full;
    if (full <= 0) return;
    const chosen = chosenReverbLength(full, this.value('reverbAtMax') === true, num(this.value('reverbLenSec')));
    this.setParam('reverb', 'ir_length', chosen / full);
  }

  /** The length the reverb box shows. */
  reverbLength(): number {
    return chosenReverbLength(this.reverbFull.value, this.value('reverbAtMax') === true, num(this.value('reverbLenSec')));
  }

  setReverbLength(seconds: number): void {
    const full = this.reverbFull.value;
    if (!(full > 0)) return;
    const atMax = seconds >= full - 0.05;
    this.values.value = { ...this.values.value, reverbAtMax: atMax, ...(atMax ? {} : { reverbLenSec: seconds }) };
    this.setParam('reverb', 'ir_length', (atMax ? full : seconds) / full);
  }

  // ---- BYPASS ALL ----

  pressBypassAll(): Promise<void> {
    this.bypassAllBusy = this.bypassAllBusy.then(() => (this.bypassAllActive.value ? this.releaseBypassAll() : this.engageBypassAll()));
    return this.bypassAllBusy;
  }

  private async engageBypassAll(): Promise<void> {
    const flags = [...this.bypass.value];
    const trims: Array<number | null> = [];
    for (let s = 0; s < STAGE_COUNT; s += 1) {
      const db = await this.fx.ask<number | null>('get_module_output_gain_db', { module: s });
      trims.push(db !== NO_ANSWER && isNumber(db) ? db : null);
    }
    this.bypassAllSaved = { flags, trims, noRestore: Array(STAGE_COUNT).fill(false) };
    for (let s = 0; s < STAGE_COUNT; s += 1) if (!this.bypass.value[s]) this.writeBypass(s, true);
    this.bypassAllActive.value = true;
  }

  private async releaseBypassAll(): Promise<void> {
    const saved = this.bypassAllSaved;
    this.bypassAllSaved = null;
    if (saved) {
      saved.trims.forEach((db, s) => {
        // a trim that could not be read is not restored, as if marked
        if (db !== null && !saved.noRestore[s]) this.fx.send('set_param', { module: 'gain', param: `out_${s}`, value: db });
      });
      saved.flags.forEach((flag, s) => {
        const wanted = (KEPT_OFF_STAGES as readonly number[]).includes(s) ? true : flag;
        if (this.bypass.value[s] !== wanted) this.writeBypass(s, wanted);
      });
    }
    this.bypassAllActive.value = false;
    setTimeout(() => this.raiseAgRelease(null), BYPASS_ALL_RELEASE_MS);
  }

  private markNoRestore(stage: number): void {
    const saved = this.bypassAllSaved;
    if (!saved || !this.bypassAllActive.value) return;
    for (let s = stage; s < STAGE_COUNT; s += 1) saved.noRestore[s] = true;
  }

  // ---- presets ----

  async refreshPresets(): Promise<FxPresetEntry[]> {
    const list = await this.fx.askCommand<FxPresetEntry[]>('list_fx_presets');
    if (list !== NO_ANSWER && Array.isArray(list)) this.presets.value = list.filter((p) => p && typeof p.name === 'string');
    return this.presets.value;
  }

  /** ▲ (-1) and ▼ (+1): wraps around; from none, next is the first and previous the last. */
  async stepPreset(direction: 1 | -1): Promise<void> {
    let list = this.presets.value;
    if (list.length === 0) list = await this.refreshPresets();
    if (list.length === 0) return;
    const index = list.findIndex((p) => p.name === this.currentPreset.value);
    const next = index < 0 ? (direction > 0 ? 0 : list.length - 1) : (index + direction + list.length) % list.length;
    await this.loadPreset(list[next]);
  }

  /** Loads and applies a preset; only then does its name become current. */
  async loadPreset(entry: FxPresetEntry): Promise<boolean> {
    let text: unknown;
    try {
      text = await this.fx.callOrThrow<string>('load_fx_preset', { name: entry.name, isFactory: entry.is_factory === true, checkAppSnapshot: false });
    } catch (err) {
      if (err !== NO_ANSWER) console.warn('[FX-PRESET] load failed', entry.name, err);
      return false;
    }
    const read = readPreset(typeof text === 'string' ? text : '');
    if (!read.ok) {
      console.warn('[FX-PRESET] load failed', entry.name, read.error);
      return false;
    }
    await this.applyPreset(read.state);
    this.currentPreset.value = entry.name;
    return true;
  }

  /** Applies a filled preset; automatic calibration waits until 400 ms after. */
  async applyPreset(preset: FxPresetState): Promise<void> {
    this.applying = true;
    try {
      await this.applySteps(preset);
    } finally {
      this.applying = false;
      this.applyHoldUntil = this.now() + APPLY_HOLD_MS;
    }
  }

  private async applySteps(preset: FxPresetState): Promise<void> {
    const kinds: Array<[AssetKind, string | null]> = [
      ['nam', preset.nam],
      ['cab', preset.cab],
      ['rev', preset.reverbIr],
    ];
    for (const [kind, name] of kinds) {
      if (!name) continue;
      const path = await this.fx.ask<string | null>('resolve_asset', { kind, name });
      if (path !== NO_ANSWER && typeof path === 'string' && path !== '') await this.loadAsset(kind, path);
    }

    this.routes = [...DEFAULT_ROUTES];
    this.streamGains = [...DEFAULT_STREAM_GAINS];
    for (let stream = 0; stream < 4; stream += 1) await this.fx.sendAwaited('set_route', { stream, route: DEFAULT_ROUTES[stream] });
    for (let stream = 0; stream < 4; stream += 1) await this.fx.sendAwaited('set_stream_gain', { stream, db: 0 });

    // the master section keeps the panel's values
    const p = preset.params;
    const next: FxParams = { ...this.values.value };
    for (const name of [...APPLIED_PARAMS, 'chorusDepth', 'compOutVintage', 'compOutDigital', 'compOutLimiter', 'reverbAtMax', 'reverbLenSec']) {
      next[name] = p[name];
    }
    this.values.value = next;
    for (const name of APPLIED_PARAMS) {
      for (const [module, param, value] of paramSends(name, next, this.rate)) await this.setParamAwaited(module, param, value);
    }
    await this.fx.sendAwaited('set_param', { module: 'gain', param: 'out_1', value: num(p[compTrimName(p.compType)]) });
    const full = this.reverbFull.value;
    const given = num(p.reverbLenSec);
    if (p.reverbAtMax !== true && given > 0 && full > 0) await this.setParamAwaited('reverb', 'ir_length', Math.min(given, full) / full);

    const auto = [...this.autoEnabled.value];
    for (let s = 0; s <= 8; s += 1) auto[s] = [0, 1, 5, 8].includes(s) ? preset.autoEnabled[s] : false;
    this.autoEnabled.value = auto;
    for (let s = 0; s <= 8; s += 1) {
      // the kept-off stages are bypassed just below: never switched on between
      if ((KEPT_OFF_STAGES as readonly number[]).includes(s)) continue;
      if (this.bypass.value[s] !== preset.bypass[s]) await this.writeBypassAwaited(s, preset.bypass[s]);
    }
    await this.bypassKeptOff();

    this.eqBands = preset.eqBands;
    for (const [param, value] of eqBandParams(preset.eqBands ?? [])) await this.setParamAwaited('eq_parametric', param, value);

    await sleep(this.settleMs);
    if (preset.nam) {
      this.setDrive(num(p.gainKnob, 10), true);
      this.setValue('pedalGain', num(p.pedalGain));
    } else {
      this.resetDrive();
    }

    const gains = preset.moduleOutGains;
    if (gains) {
      await this.fx.sendAwaited('set_param', { module: 'gain', param: 'out_10', value: 0 });
      for (let s = 0; s <= 8; s += 1) await this.fx.sendAwaited('set_param', { module: 'gain', param: `out_${s}`, value: gains[s] });
      const trims = [...this.trims.value];
      for (let s = 0; s <= 8; s += 1) trims[s] = gains[s];
      trims[10] = 0;
      this.trims.value = trims;
      this.values.value = { ...this.values.value, filterOut: gains[0], [compTrimName(this.values.value.compType)]: gains[1] };
      this.raiseAgRelease(null);
    }
  }

  /**
   * The twelve output trims, each read up to six times. The core answers no
   * trim while the audio thread holds the effects host (a slow machine may hold
   * it through every try): such a stage keeps the trim the panel last sent or
   * read, so that a trim set just before a save is never lost from the preset.
   */
  private async readAllTrims(): Promise<number[]> {
    // the changes sent just before are in the core before it is asked
    await this.fx.settled();
    const out: number[] = [];
    for (let s = 0; s < STAGE_COUNT; s += 1) {
      if (s === 10) {
        out.push(0);
        continue;
      }
      let db: number | null = null;
      for (let attempt = 0; attempt < TRIM_READ_TRIES && db === null; attempt += 1) {
        if (attempt > 0) await sleep(this.settleMs);
        const answer = await this.fx.ask<number | null>('get_module_output_gain_db', { module: s });
        if (answer !== NO_ANSWER && isNumber(answer)) db = Math.round(answer * 100) / 100;
      }
      out.push(db ?? Math.round(this.trims.value[s] * 100) / 100);
    }
    return out;
  }

  /** The panel as a preset state (before the master section is reset). */
  async snapshot(): Promise<FxPresetState> {
    const moduleOutGains = await this.readAllTrims();
    const params: FxParams = {};
    for (const name of Object.keys(PRESET_PARAM_DEFAULTS)) params[name] = this.value(name);
    params.filterOut = moduleOutGains[0];
    params[compTrimName(params.compType)] = moduleOutGains[1];
    const { nam, cab, rev } = this.assets.value;
    return {
      params,
      routes: [...this.routes],
      streamGains: [...this.streamGains],
      bypass: [...this.bypass.value],
      autoEnabled: [...this.autoEnabled.value],
      nam: nam ? assetPresetName(nam.path) : null,
      cab: cab ? assetPresetName(cab.path) : null,
      reverbIr: rev ? assetPresetName(rev.path) : null,
      namOutputGainDb: null,
      moduleOutGains,
      eqBands: this.eqBands,
    };
  }

  async presetTextNow(): Promise<string> {
    return presetText(withoutMasterSection(await this.snapshot()));
  }

  /** Saves the panel under `name`; answers whether it was saved. */
  async savePreset(name: string): Promise<boolean> {
    const content = await this.presetTextNow();
    try {
      await this.fx.callOrThrow('save_fx_preset', { name: `${name}.json`, content });
    } catch (err) {
      if (err !== NO_ANSWER) console.warn('[FX-PRESET] save failed', name, err);
      return false;
    }
    this.currentPreset.value = name;
    await this.refreshPresets();
    return true;
  }

  /** Stops every timer (tests, page teardown). */
  dispose(): void {
    this.stopPolling();
    for (const timer of this.calibrateTimers.values()) clearTimeout(timer);
    this.calibrateTimers.clear();
    for (const timer of this.followTimers) clearInterval(timer);
    this.followTimers.clear();
    if (this.agListener) this.events.removeEventListener('ag-all-release', this.agListener);
    this.agListener = null;
  }
}
