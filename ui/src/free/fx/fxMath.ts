// The output FX panel's value mappings and displays: pure functions from a
// control's value to what the core is sent or what the control shows.

export const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

/** Position of a TONE band or reverb tail (0..1, 0 dB in the middle) for a gain in dB. */
export function bandPosition(db: number): number {
  const g = 10 ** (db / 20) - 1;
  const c = Math.sign(g) * Math.abs(g) ** (1 / 3);
  return clamp(c / 2 + 0.5, 0, 1);
}

/** The LoCut and HiCut knobs' frequency in Hz. */
export const cutoffHz = (v: number): number => 20 * 1000 ** clamp(v, 0, 1);

export function cutoffDisplay(v: number): string {
  const f = cutoffHz(v);
  if (f < 1000) return `${Math.round(f)} Hz`;
  const khz = f / 1000;
  return khz < 10 ? `${khz.toFixed(1)} kHz` : `${Math.round(khz)} kHz`;
}

/** The X-Over boxes' frequency display. */
export function crossoverDisplay(hz: number): string {
  if (hz < 1000) return `${Math.round(hz)} Hz`;
  if (hz >= 10000) return `${Math.round(hz / 1000)} kHz`;
  return `${(hz / 1000).toFixed(1)} kHz`;
}

/** A centred band knob's display: the sign, one decimal and the unit. */
export function signedDbDisplay(db: number): string {
  const rounded = Math.round(db * 10) / 10;
  const sign = rounded > 0 ? '+' : rounded < 0 ? '−' : '';
  return `${sign}${Math.abs(rounded).toFixed(1)} dB`;
}

/** The limiter's Modern drive (0..100) in dB: 30 is unity, 0 is −9 dB, 100 is +18 dB. */
export function modernDriveDb(v: number): number {
  return v <= 30 ? -9 + (v / 30) * 9 : ((v - 30) / 70) * 18;
}

export type DelayNote = '16' | '8' | '8d' | '4';

export const DELAY_NOTES: ReadonlyArray<{ note: DelayNote; label: string; beats: number }> = [
  { note: '16', label: '1/16', beats: 0.25 },
  { note: '8', label: '1/8', beats: 0.5 },
  { note: '8d', label: '1/8.', beats: 0.75 },
  { note: '4', label: '1/4', beats: 1 },
];

/** The delay's length at the fixed tempo of 120 beats per minute. */
export function delayMs(note: string): number {
  const beats = DELAY_NOTES.find((n) => n.note === note)?.beats ?? 0.5;
  return 500 * beats;
}

/** The delay "time" position for a length in ms at an output rate. */
export function delayPosition(ms: number, rate: number): number {
  const d = clamp(Math.floor(rate / 44100), 1, 4);
  const n = ((ms / 1000) * rate) / d;
  const a = Math.max(88200 / Math.max(n, 1), 1);
  return clamp(Math.max((a - 1) / 25, 0) ** 0.25, 0, 1);
}

/** The chorus "speed" and "depth" parameters from the stored speed and depth. */
export function chorusParams(speed: number, depth: number): { speed: number; depth: number } {
  return { speed: speed * 0.55, depth: depth * (1 - 1.5 * speed * 0.55) };
}

/** The limiter's scope and girth parameter. */
export const scopeGirthParam = (v: number): number => 0.4 + (v / 100) * 0.6;

export const isCleanModel = (shownName: string | null): boolean => !!shownName && /clean|bass/i.test(shownName);

export type AssetKind = 'nam' | 'cab' | 'rev';

const lastComponent = (path: string): string => path.split(/[\\/]/).pop() ?? path;
const withoutExtension = (name: string): string => name.replace(/\.[^.]*$/, '');

/** The name shown for an asset path. */
export function assetDisplayName(path: string, kind: AssetKind): string {
  let name = withoutExtension(lastComponent(path)).replace(/\s*\([^()]*\)\s*$/, '');
  if (kind !== 'cab') name = name.replace(/^\d{1,3}_/, '');
  return name.replace(/_/g, ' ').trim();
}

/** The name an FX preset keeps for an asset path. */
export const assetPresetName = (path: string): string => withoutExtension(lastComponent(path));

/** The output trim boxes' display. */
export function trimDisplay(db: number): string {
  return `${Math.abs(db) < 10 ? db.toFixed(1) : Math.round(db).toFixed(0)} dB`;
}

/** A knob's value text when the control gives no display of its own. */
export function knobDisplay(value: number, step: number | undefined, unit: string | undefined): string {
  if (step !== undefined && step >= 1) return `${Math.round(value)}${unit ? ` ${unit}` : ''}`;
  if (unit) return `${value.toFixed(2)} ${unit}`;
  return `${Math.round(value * 100)}%`;
}

/** A number box's value text when the control gives no display of its own. */
export function numberBoxDisplay(value: number, step: number, unit: string | undefined): string {
  const digits = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  return `${value.toFixed(digits)}${unit ? ` ${unit}` : ''}`;
}

/** Value after a vertical drag from `startY` to `y` (Shift drags ten times finer). */
export function dragValue(start: number, startY: number, y: number, min: number, max: number, fine: boolean): number {
  return clamp(start + (startY - y) * (max - min) * (fine ? 0.001 : 0.005), min, max);
}

/** The panel's zoom for a window size (1 when the window reports none). */
export function panelZoom(width: number, height: number): number {
  if (!(width > 0) || !(height > 0)) return 1;
  return Math.max(0.5, Math.min((width - 80) / 855, (height - 16) / 332));
}

export const INPUT_TARGET_PEAK = 0.55;

/** The INPUT trim after a "Set" measurement: the mean of the highest fifth meets the target peak. */
export function inputSetTrim(trim: number, readings: readonly number[]): number | null {
  if (readings.length === 0) return null;
  const sorted = [...readings].sort((a, b) => b - a);
  const count = Math.max(1, Math.ceil(sorted.length / 5));
  const mean = sorted.slice(0, count).reduce((sum, r) => sum + r, 0) / count;
  if (!(mean > 0)) return null;
  return clamp(trim + 20 * Math.log10(INPUT_TARGET_PEAK / mean), -24, 24);
}

/** The Limit trim after "Set": the held peak lands at −0.5 dB, never above 0. */
export function limitSetTrim(trim: number, heldPeak: number): number | null {
  if (!(heldPeak > 0)) return null;
  return clamp(trim + (-0.5 - 20 * Math.log10(heldPeak)), -24, 0);
}

/** The reverb length chosen for an IR of `full` seconds. */
export function chosenReverbLength(full: number, atMax: boolean, remembered: number): number {
  if (!(full > 0)) return 0;
  return atMax ? full : Math.min(remembered, full);
}
