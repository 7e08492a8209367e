// @vitest-environment jsdom
// The output FX panel and the sound from start-up, through the real core: the
// headless driver plays a generated sine instrument and records the output,
// while the panel, drawn as the page draws it, talks to the same core. The
// flags the panel shows are the core's from the page start on, a first opening
// and closing that touch nothing leave the sound as it was, and every stage the
// panel shows on is one that processes.
//
// Runs when QUIRAVO_DEV names the driver program (ctest sets it).

import { act, cleanup, render } from '@testing-library/preact';
import { h } from 'preact';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { chordEntry, chordToken, FORMS } from '../../src/free/chords/chordModel';
import { fxPanelOpen } from '../../src/free/components/pageLayers';
import { FxPanel } from '../../src/free/fx/fxPanel';
import { FxPanelView } from '../../src/free/fx/FxPanelView';
import { CoreSession, runDriver } from './coreDriver';
import { writeGeneratedInstrument } from './generatedInstrument';

const driver = process.env.QUIRAVO_DEV;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The bass pad of the first chord in C, as the page presses it (Space): one
 * note, so that takes compare sample for sample (a chord's notes are spread a
 * little differently each time).
 */
function padPress(id: number): object {
  const bass = chordEntry('C', 1, false, FORMS[0], 1).counts[0];
  const source = { kind: 'chord', token: chordToken('C', 1, false, FORMS[0], 1), pads: [0] };
  return { id, group: 'chord', source, velocities: Array(bass).fill(100), chordChange: true, mono: false, synth: false };
}

/**
 * RMS and peak, in dBFS, of half a second of a 24-bit stereo WAV (44-byte
 * header) from 50 ms after its first sound: the same stretch of every take,
 * however late the press came after the take started.
 */
function levels(file: string): { rmsDb: number; peakDb: number; frames: number } {
  const bytes = readFileSync(file);
  const samples: number[] = [];
  for (let at = 44; at + 3 <= bytes.length; at += 3) samples.push(bytes.readIntLE(at, 3) / 8388608);
  const onset = samples.findIndex((v) => Math.abs(v) > 1e-3);
  const from = Math.max(onset, 0) + 2 * 2400;
  const window = samples.slice(from, from + 2 * 24000);
  const sum = window.reduce((a, v) => a + v * v, 0);
  const peak = window.reduce((a, v) => Math.max(a, Math.abs(v)), 0);
  const db = (x: number) => 20 * Math.log10(Math.max(x, 1e-9));
  return { rmsDb: db(Math.sqrt(sum / Math.max(window.length, 1))), peakDb: db(peak), frames: onset < 0 ? 0 : window.length / 2 };
}

async function until(what: string, ok: () => boolean | Promise<boolean>, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await ok())) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(20);
  }
}

describe.skipIf(!driver)('the FX panel and the sound from start-up', () => {
  let scratch = '';
  let core: CoreSession | null = null;
  let panel: FxPanel | null = null;

  afterAll(async () => {
    await act(() => {
      fxPanelOpen.value = false;
    });
    cleanup();
    panel?.dispose();
    if (core) await core.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('a pad sounds the same before and after an untouched opening, and a strip shown on processes', async () => {
    const warn = vi.spyOn(console, 'warn');
    scratch = mkdtempSync(join(tmpdir(), 'quiravo-fx-sound-'));
    const library = join(scratch, 'audio');
    const home = join(scratch, 'home');
    const folder = join(library, 'chords', 'pianos', 'Fx_Piano');
    writeGeneratedInstrument(folder, 24, 108, 96000);
    // the first start writes the folder's sidecar, which names its tone
    await runDriver(driver!, library, home, [{ cmd: 'get_active_voices' }]);
    const tone = JSON.parse(readFileSync(join(folder, 'instrument.json'), 'utf8')).coreTone;

    const live = new CoreSession(driver!, library, home);
    core = live;
    expect(await live.call('set_tone', { tone })).toBeNull();
    live.send({ wait: 'instrument-loaded' });
    const fx = new FxPanel({ invoke: () => (command, args) => live.call(command, args), events: window, settleMs: 20 });
    panel = fx;
    await fx.pageStart();
    const coreFlags = async () => (await live.call('fx_get_bypass_states')) as boolean[];
    // what the panel holds before it ever read the core is what the core runs
    expect(await coreFlags()).toEqual(fx.bypass.value);

    let takes = 0;
    const recordPad = async () => {
      takes += 1;
      expect(await live.call('start_audio_recording', { takeId: `pad ${takes}`, stems: ['master'] })).toBeNull();
      expect(await live.call('free_press', padPress(takes))).toBeNull();
      await sleep(800);
      await live.call('free_press_finish', { ids: [takes], synth: false, immediate: true });
      await sleep(700);
      const take = (await live.call('stop_audio_recording', { looping: false })) as { files: string[] };
      return levels(join(home, 'Music', 'Quiravo', 'user_recordings_free', take.files[0]));
    };

    // the first notes after start-up also wait for the instrument's in-between
    // notes to be filled; the takes compared come after one such
    await recordPad();
    const before = await recordPad();
    expect(before.frames).toBe(24000);
    expect(before.rmsDb).toBeGreaterThan(-60);

    // the page's panel, opened and closed without a touch
    render(h(FxPanelView, { panel: fx }));
    await act(async () => {
      fxPanelOpen.value = true;
    });
    await until('the strips and the default assets', () => fx.drawn.value && document.querySelector('[data-testid="fx-strip-limit"]') !== null);
    await fx.fx.settled();
    await act(async () => {
      fxPanelOpen.value = false;
    });
    await fx.fx.settled();

    const after = await recordPad();
    expect(Math.abs(after.rmsDb - before.rmsDb), `RMS ${before.rmsDb.toFixed(1)} then ${after.rmsDb.toFixed(1)} dBFS`).toBeLessThan(0.25);
    expect(Math.abs(after.peakDb - before.peakDb), `peak ${before.peakDb.toFixed(1)} then ${after.peakDb.toFixed(1)} dBFS`).toBeLessThan(0.25);
    expect(await coreFlags()).toEqual(fx.bypass.value);

    // while a chord plays, a stage the panel shows on reports output, one shown off none
    await live.call('fx_get_meters');
    expect(await live.call('free_press', padPress(99))).toBeNull();
    // the core answers empty meters while the audio thread holds the effects
    let meters: number[] = [];
    await until('meters while the chord plays', async () => {
      meters = (await live.call('fx_get_meters')) as number[];
      return meters.length >= 72 && meters.slice(45, 57).some((v) => v > 0);
    }, 5000);
    await live.call('free_press_finish', { ids: [99], synth: false, immediate: true });
    const shownOn = fx.bypass.value.map((bypassed, stage) => (bypassed ? -1 : stage)).filter((s) => s >= 0);
    expect(shownOn.length).toBeGreaterThan(0);
    for (let stage = 1; stage < 12; stage += 1) {
      const peak = meters[45 + stage];
      if (fx.bypass.value[stage]) expect(peak, `stage ${stage} is shown off`).toBe(0);
      else expect(peak, `stage ${stage} is shown on`).toBeGreaterThan(0);
    }
    expect(warn.mock.calls.filter((args) => /^\[FX/.test(String(args[0])))).toEqual([]);
    warn.mockRestore();
  });
});
