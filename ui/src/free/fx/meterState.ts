// A strip meter's memory between readings: the clip lamp and the low-level
// warning. Pure, with the time passed in, so the rules are tested without a clock.

export const METER_RED = '#f06e6e';
export const METER_ORANGE = '#ffb366';
export const METER_GREEN = '#7dcc7d';
export const METER_YELLOW = '#e0d15e';

const CLIP_LIT_MS = 1000;
const CLIP_WINDOW_MS = 3000;
const LOW_WAIT_MS = 3000;
const LOW_RESET_LEVEL = 0.3;

export interface MeterRules {
  /** Readings at or above the threshold needed within 3 s (1: the peak hold reaching it). */
  clipCount?: number;
  clipThreshold?: number;
  loudIsGood?: boolean;
}

export class MeterState {
  private hits: number[] = [];
  private clipUntil = 0;
  private loudAt: number;

  constructor(
    private readonly rules: MeterRules,
    now: number,
  ) {
    this.loudAt = now;
  }

  take(level: number, peakHold: number, now: number): void {
    const count = this.rules.clipCount ?? 1;
    const threshold = this.rules.clipThreshold ?? 0.944;
    if (count <= 1) {
      if (peakHold >= threshold) this.clipUntil = now + CLIP_LIT_MS;
    } else {
      if (level >= threshold) this.hits.push(now);
      this.hits = this.hits.filter((t) => now - t <= CLIP_WINDOW_MS);
      if (level >= threshold && this.hits.length >= count) this.clipUntil = now + CLIP_LIT_MS;
    }
    if (level >= LOW_RESET_LEVEL) this.loudAt = now;
  }

  clipLit(now: number): boolean {
    return now < this.clipUntil;
  }

  lowArmed(now: number): boolean {
    return now - this.loudAt >= LOW_WAIT_MS;
  }

  colour(level: number, now: number): string {
    if (this.clipLit(now)) return METER_RED;
    const pct = level * 100;
    if (this.lowArmed(now)) {
      if (pct < 10) return METER_RED;
      if (pct < 30) return METER_ORANGE;
    }
    if (pct > 80) return this.rules.loudIsGood ? METER_GREEN : METER_ORANGE;
    return METER_YELLOW;
  }
}

/** Height share and colour of a gain-reduction bar (dB, 0 or negative); none above −0.1 dB. */
export function reductionBar(db: number): { share: number; colour: string } | null {
  if (!(db < -0.1)) return null;
  const depth = Math.abs(db);
  return { share: Math.min(1, depth / 12), colour: depth >= 12 ? METER_RED : depth >= 6 ? METER_ORANGE : METER_YELLOW };
}

/** A gain reduction's read-out. */
export function reductionText(db: number): string {
  if (!(db < -0.1)) return '-0.0';
  return Math.abs(db) >= 9.95 ? Math.round(db).toFixed(0) : db.toFixed(1);
}
