// @vitest-environment jsdom
// The output FX panel and the sound from start-up, through the real core: the
// panel, drawn as the page draws it, talks to a live headless driver playing a
// generated sine instrument. The flags the panel shows are the core's from the
// page start on; a first opening and closing that touch nothing leave the
// core's settings as they were, and the sound too: the calls the panel sent
// are played again in an offline render, a pad before and after the opening's
// calls, so that both notes last the same rendered time however busy the
// machine; and every stage the panel shows on is one that processes.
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
import { CoreSession, renderDriver, runDriver } from './coreDriver';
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

const RATE = 48000;

/**
 * RMS and peak, in dBFS, of half a second of interleaved stereo `samples`
 * from 50 ms after the first sound at or after `fromMs`: the same stretch of
 * every note, found by its onset.
 */
function levels(samples: Float32Array, fromMs: number): { rmsDb: number; peakDb: number; onsetMs: number } {
  let onset = Math.round((fromMs * RATE) / 1000) * 2;
  while (onset < samples.length && Math.abs(samples[onset]) <= 1e-3) onset += 1;
  const window = samples.subarray(onset + 2 * 2400, onset + 2 * 2400 + 2 * 24000);
  const sum = window.reduce((a, v) => a + v * v, 0);
  const peak = window.reduce((a, v) => Math.max(a, Math.abs(v)), 0);
  const db = (x: number) => 20 * Math.log10(Math.max(x, 1e-9));
  return { rmsDb: db(Math.sqrt(sum / Math.max(window.length, 1))), peakDb: db(peak), onsetMs: ((onset / 2) * 1000) / RATE - fromMs };
}

/** The pad pressed at `atMs` of a render and let go 800 ms later. */
function padAt(id: number, atMs: number): object[] {
  return [
    { at_ms: atMs, cmd: 'free_press', args: padPress(id) },
    { at_ms: atMs + 800, cmd: 'free_press_finish', args: { ids: [id], synth: false, immediate: true } },
  ];
}

type Call = { cmd: string; args: object };

/**
 * The settings of the core's effects that its reads give: flags, routes,
 * stream gains and stage output gains. A gain read answers null while the
 * audio thread holds the effects for a block: it is asked again.
 */
async function coreSettings(core: CoreSession): Promise<object> {
  const gains: unknown[] = [];
  for (let module = 0; module < 12; module += 1) {
    let db: unknown = null;
    for (let attempt = 0; attempt < 200 && db === null; attempt += 1) {
      if (attempt > 0) await sleep(10);
      db = await core.call('fx_get_module_output_gain_db', { module });
    }
    gains.push(db);
  }
  return {
    bypass: await core.call('fx_get_bypass_states'),
    routes: await core.call('fx_get_routes'),
    streamGains: await core.call('fx_get_stream_gains'),
    stageOutputDb: gains,
  };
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
    // every call the panel sends, but its meter polls, which change nothing
    const sent: Call[] = [];
    const invoke = (command: string, args: object) => {
      if (command !== 'fx_get_meters') sent.push({ cmd: command, args });
      return live.call(command, args);
    };
    const fx = new FxPanel({ invoke: () => invoke, events: window, settleMs: 20 });
    panel = fx;
    await fx.pageStart();
    const pageStart = sent.splice(0);
    const coreFlags = async () => (await live.call('fx_get_bypass_states')) as boolean[];
    // what the panel holds before it ever read the core is what the core runs
    expect(await coreFlags()).toEqual(fx.bypass.value);
    const before = await coreSettings(live);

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
    const opening = sent.splice(0);
    expect(opening.length).toBeGreaterThan(0);
    expect(await coreSettings(live)).toEqual(before);
    expect(await coreFlags()).toEqual(fx.bypass.value);

    // The same calls in rendered time: the page start, a pad, the opening's
    // calls, the pad again. The first notes after start-up also wait for the
    // instrument's in-between notes to be filled, which the render does
    // before it goes on.
    const script = [
      { cmd: 'set_tone', args: { tone } },
      ...pageStart,
      ...padAt(1, 1000),
      { at_ms: 3000, ...opening[0] },
      ...opening.slice(1),
      ...padAt(2, 5000),
    ];
    const { samples, answers } = await renderDriver(driver!, library, join(scratch, 'render-home'), script, 7);
    expect(answers.filter((a) => 'err' in a)).toEqual([]);
    const first = levels(samples, 1000);
    const second = levels(samples, 5000);
    for (const note of [first, second]) {
      expect(note.onsetMs).toBeLessThan(50);
      expect(note.rmsDb).toBeGreaterThan(-60);
    }
    expect(Math.abs(second.rmsDb - first.rmsDb), `RMS ${first.rmsDb.toFixed(2)} then ${second.rmsDb.toFixed(2)} dBFS`).toBeLessThan(0.1);
    expect(Math.abs(second.peakDb - first.peakDb), `peak ${first.peakDb.toFixed(2)} then ${second.peakDb.toFixed(2)} dBFS`).toBeLessThan(0.1);

    // while a chord plays, a stage the panel shows on reports output, one shown off none
    await live.call('fx_get_meters');
    expect(await live.call('free_press', padPress(99))).toBeNull();
    // the core answers empty meters while the audio thread holds the effects
    let meters: number[] = [];
    await until('meters while the chord plays', async () => {
      meters = (await live.call('fx_get_meters')) as number[];
      return meters.length >= 72 && meters.slice(45, 57).some((v) => v > 0);
    });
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
