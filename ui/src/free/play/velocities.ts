// Velocity humanising: pads and computer keys carry no strength, so each press
// gets an accent from a beat counter (presses counted like beats of a bar) and a
// small random spread per note. A real velocity (a MIDI note) is kept as given;
// the soft pedal halves either.

export type PadType = 'bass' | 'treble' | 'mixed';
export type Accent = 'STRONG' | 'MEDIUM' | 'WEAK';

export const BASE_VELOCITY = 80;
/** The "dyn23" accent tier. */
export const ACCENT_VALUES: Readonly<Record<Accent, number>> = { STRONG: 85, MEDIUM: 78, WEAK: 60 };
export const HUMANISED_MIN = 50;
export const HUMANISED_MAX = 95;
export const SPREAD = 7;

/** Half up, as the page rounds everywhere (Math.round rounds halves towards +∞). */
function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** Integer 1..127; anything that is not a finite number becomes the base velocity. */
export function clampVelocity(v: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return BASE_VELOCITY;
  return Math.min(127, Math.max(1, roundHalfUp(v)));
}

export function accentOf(beat: number): Accent {
  const phase = beat % 4;
  return phase === 0 ? 'STRONG' : phase === 2 ? 'MEDIUM' : 'WEAK';
}

export interface HumaniserDeps {
  /** Uniform in [0, 1). */
  random?: () => number;
  softPedal: () => boolean;
}

/** The two beat counters and the velocity rules; one per page. */
export class Humaniser {
  private bassBeat = 0;
  private trebleBeat = 0;
  private readonly random: () => number;

  constructor(private readonly deps: HumaniserDeps) {
    this.random = deps.random ?? Math.random;
  }

  counters(): { bass: number; treble: number } {
    return { bass: this.bassBeat, treble: this.trebleBeat };
  }

  computeVelocities(count: number, padType: PadType, chordChanged = false, fixed?: number | null): number[] {
    const given = fixed !== undefined && fixed !== null;
    let list = new Array<number>(Math.max(0, count)).fill(given ? fixed : BASE_VELOCITY);
    if (!given) list = this.humanise(list.length, padType, chordChanged);
    if (this.deps.softPedal()) list = list.map((v) => roundHalfUp(v / 2));
    return list;
  }

  private humanise(count: number, padType: PadType, chordChanged: boolean): number[] {
    if (chordChanged) {
      this.bassBeat = 0;
      this.trebleBeat = 0;
    }
    let beat: number;
    if (padType === 'bass') beat = this.bassBeat++;
    else beat = this.trebleBeat++;
    const tier = ACCENT_VALUES[accentOf(beat)];
    const list: number[] = [];
    for (let i = 0; i < count; i += 1) {
      const v = roundHalfUp(tier + (this.random() - 0.5) * 2 * SPREAD);
      list.push(Math.min(HUMANISED_MAX, Math.max(HUMANISED_MIN, v)));
    }
    return list;
  }
}
