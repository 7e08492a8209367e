// Velocity humanising with a seeded random source: the accent cycle per beat
// counter and its ranges, the reset on a chord change, the soft pedal, fixed
// velocities and the clamp every outgoing velocity passes.

import { describe, expect, it } from 'vitest';
import { accentOf, clampVelocity, Humaniser } from '../../src/free/play/velocities';
import { seeded } from '../support/seededRandom';

const RANGES = { STRONG: [78, 92], MEDIUM: [71, 85], WEAK: [53, 67] } as const;

function humaniser(random: () => number, soft = false): Humaniser {
  return new Humaniser({ random, softPedal: () => soft });
}

function expectIn(values: number[], accent: keyof typeof RANGES): void {
  const [lo, hi] = RANGES[accent];
  for (const v of values) {
    expect(v).toBeGreaterThanOrEqual(lo);
    expect(v).toBeLessThanOrEqual(hi);
  }
}

describe('humanised velocities', () => {
  it('runs STRONG, WEAK, MEDIUM, WEAK, STRONG on one counter, spreading each note', () => {
    for (const seed of [1, 2, 3, 42]) {
      const h = humaniser(seeded(seed));
      const presses = [0, 1, 2, 3, 4, 5, 6, 7].map(() => h.computeVelocities(5, 'mixed'));
      const accents = presses.map((_, i) => accentOf(i));
      expect(accents.slice(0, 5)).toEqual(['STRONG', 'WEAK', 'MEDIUM', 'WEAK', 'STRONG']);
      presses.forEach((v, i) => {
        expect(v).toHaveLength(5);
        expectIn(v, accents[i]);
      });
      expect(h.counters()).toEqual({ bass: 0, treble: 8 });
    }
  });

  it('reaches both ends of each tier and no further', () => {
    for (const [r, expected] of [[0, [78, 71, 53]], [0.999999, [92, 85, 67]], [0.5, [85, 78, 60]]] as const) {
      const h = humaniser(() => r);
      expect([h.computeVelocities(1, 'bass')[0], h.computeVelocities(1, 'bass')[0], h.computeVelocities(1, 'bass')[0]]).toEqual([
        expected[0], expected[2], expected[1],
      ]);
    }
  });

  it('keeps a counter per pad type and resets both on a chord change', () => {
    const h = humaniser(seeded(7));
    h.computeVelocities(4, 'mixed');
    h.computeVelocities(1, 'treble');
    h.computeVelocities(1, 'bass');
    expect(h.counters()).toEqual({ bass: 1, treble: 2 });
    expectIn(h.computeVelocities(4, 'mixed', true), 'STRONG');
    expectIn(h.computeVelocities(1, 'bass'), 'STRONG');
    expectIn(h.computeVelocities(1, 'treble'), 'WEAK');
    expect(h.counters()).toEqual({ bass: 1, treble: 2 });
  });

  it('keeps fixed velocities and advances no counter for them', () => {
    const h = humaniser(seeded(3));
    expect(h.computeVelocities(3, 'mixed', true, 127)).toEqual([127, 127, 127]);
    expect(h.computeVelocities(1, 'treble', false, 0).map(clampVelocity)).toEqual([1]);
    expect(h.counters()).toEqual({ bass: 0, treble: 0 });
  });

  it('halves with the soft pedal, fixed velocities too', () => {
    const soft = humaniser(() => 0.5, true);
    expect(soft.computeVelocities(2, 'mixed')).toEqual([43, 43]);
    expect(soft.computeVelocities(1, 'treble', false, 100)).toEqual([50]);
    expect(soft.computeVelocities(1, 'treble', false, 1).map(clampVelocity)).toEqual([1]);
    expect(soft.computeVelocities(1, 'treble', false, 85)).toEqual([43]);
  });
});

describe('clampVelocity', () => {
  it.each([
    [127, 127], [128, 127], [0, 1], [-5, 1], [0.5, 1], [1.5, 2], [64.49, 64], [NaN, 80], [Infinity, 80], [-Infinity, 80],
  ])('%d becomes %d', (v, out) => {
    expect(clampVelocity(v)).toBe(out);
  });
});
