// The page's playing scenarios replayed through the real core: the headless
// driver (quiravo-dev ipc) boots the core over a generated instrument, and every
// command the page sent in a scenario must be taken (answer null), every
// sounding press must sound, and for every chord token the core must name as
// many notes per pad as the page's table counts.
//
// Runs when QUIRAVO_DEV names the driver program (ctest sets it).

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { chordEntry, chordToken, FORMS, MAJOR_KEYS, MINOR_KEYS } from '../../src/free/chords/chordModel';
import { PRESS_SCENARIOS, runScenario, type ScenarioName } from '../support/pressScenarios';
import { runDriver as runCoreDriver, type Line } from './coreDriver';
import { writeGeneratedInstrument } from './generatedInstrument';

const driver = process.env.QUIRAVO_DEV;

let scratch = '';
let library = '';
let tone = 0;

// The driver over the scratch library, with a home of its own.
function runDriver(calls: readonly object[]): Promise<Line[]> {
  return runCoreDriver(driver!, library, join(scratch, 'home'), calls);
}

describe.skipIf(!driver)('the page through the core', () => {
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'quiravo-replay-'));
    library = join(scratch, 'audio');
    const folder = join(library, 'chords', 'pianos', 'Replay_Piano');
    writeGeneratedInstrument(folder);
    // the first start writes the folder's sidecar, which names its tone
    await runDriver([{ cmd: 'get_active_voices' }]);
    tone = JSON.parse(readFileSync(join(folder, 'instrument.json'), 'utf8')).coreTone;
    expect(Number.isInteger(tone)).toBe(true);
  });

  afterAll(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it.each(Object.keys(PRESS_SCENARIOS) as ScenarioName[])('replays "%s"', async (name) => {
    vi.useFakeTimers();
    const { sent } = runScenario(name);
    vi.useRealTimers();
    expect(sent.length).toBeGreaterThan(0);
    const calls: object[] = [{ cmd: 'set_tone', args: { tone } }, { wait: 'instrument-loaded' }];
    const expected: Array<{ what: string; check: (answer: Line) => boolean }> = [{ what: 'set_tone', check: (l) => l.ok === null }];
    for (const { command, args } of sent) {
      calls.push({ cmd: command, args });
      expected.push({ what: `${command} ${JSON.stringify(args)}`, check: (l) => 'ok' in l && l.ok === null });
      if (command === 'free_press' && args.velocities.length > 0) {
        calls.push({ cmd: 'get_active_voices' });
        expected.push({ what: `voices after press ${args.id}`, check: (l) => typeof l.ok === 'number' && l.ok > 0 });
      }
    }
    const lines = await runDriver(calls);
    expect(lines).toHaveLength(expected.length);
    lines.forEach((line, i) => expect(expected[i].check(line), `${expected[i].what}: ${JSON.stringify(line)}`).toBe(true));
  });

  it('names as many notes per pad as the page counts, for every chord token', async () => {
    const asked: Array<{ what: string; counts: number[] }> = [];
    const calls: object[] = [];
    for (const key of [...MAJOR_KEYS, ...MINOR_KEYS]) {
      const shifted = key.endsWith('m') ? [2, 5] : [7];
      const slots: Array<[number, boolean]> = [1, 2, 3, 4, 5, 6, 7].map((s) => [s, false]);
      for (const s of shifted) slots.push([s, true]);
      for (const [slot, shift] of slots) {
        for (const form of FORMS) {
          for (let range = 0; range < 4; range += 1) {
            const token = chordToken(key, slot, shift, form, range);
            calls.push({ cmd: 'free_chord_view', args: { token, high: false } });
            asked.push({ what: `${key} ${slot}${shift ? 's' : ''} ${form} r${range}`, counts: chordEntry(key, slot, shift, form, range).counts });
          }
        }
      }
    }
    const lines = await runDriver(calls);
    expect(lines).toHaveLength(asked.length);
    lines.forEach((line, i) => {
      expect(Array.isArray(line.ok), `${asked[i].what}: ${JSON.stringify(line)}`).toBe(true);
      expect((line.ok as string[][]).map((names) => names.length), asked[i].what).toEqual(asked[i].counts);
    });
  });
});
