// The output FX panel against the real core: the headless driver (quiravo-dev
// ipc) answers the panel's calls one by one, as the shell would. The core takes
// every command of the page start and of a first opening; strip changes show in
// the core's own state (bypass flags, output trims); BYPASS ALL comes back to
// the flags it found; and an FX preset saved by one run is loaded by the next,
// putting the same values and trims into a fresh core.
//
// Runs when QUIRAVO_DEV names the driver program (ctest sets it).

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FxPanel } from '../../src/free/fx/fxPanel';
import { closing, driverEnv, expectCleanExit } from './coreDriver';

const driver = process.env.QUIRAVO_DEV;

/** One running core, answering calls in the order they were made. */
class LiveCore {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly closed: Promise<number | null>;
  private readonly waiting: Array<{ ok: (v: unknown) => void; fail: (e: unknown) => void }> = [];
  private buffer = '';
  stderr = '';

  constructor(home: string) {
    this.child = spawn(driver!, ['ipc'], { env: driverEnv(home), stdio: ['pipe', 'pipe', 'pipe'] });
    this.closed = closing(this.child);
    this.child.stderr.setEncoding('utf8').on('data', (d: string) => (this.stderr += d));
    this.child.stdout.setEncoding('utf8').on('data', (d: string) => this.take(d));
  }

  private take(data: string): void {
    this.buffer += data;
    let end = this.buffer.indexOf('\n');
    while (end >= 0) {
      const line = this.buffer.slice(0, end).trim();
      this.buffer = this.buffer.slice(end + 1);
      end = this.buffer.indexOf('\n');
      if (!line) continue;
      const answer = JSON.parse(line) as { ok?: unknown; err?: string; event?: string };
      if ('event' in answer) continue;
      const next = this.waiting.shift();
      if ('err' in answer) next?.fail(answer.err);
      else next?.ok(answer.ok);
    }
  }

  invoke = (command: string, args: object): Promise<unknown> =>
    new Promise((ok, fail) => {
      this.waiting.push({ ok, fail });
      this.child.stdin.write(`${JSON.stringify({ cmd: command, args })}\n`);
    });

  async close(): Promise<void> {
    this.child.stdin.end();
    await expectCleanExit(this.child, this.closed, () => this.stderr);
  }
}

let scratch = '';
const cores: LiveCore[] = [];
const panels: FxPanel[] = [];
let warn: ReturnType<typeof vi.spyOn>;

function start(): { core: LiveCore; panel: FxPanel } {
  const core = new LiveCore(join(scratch, 'home'));
  const panel = new FxPanel({ invoke: () => core.invoke, settleMs: 20 });
  cores.push(core);
  panels.push(panel);
  return { core, panel };
}

async function stopAll(): Promise<void> {
  for (const panel of panels.splice(0)) panel.dispose();
  for (const core of cores.splice(0)) await core.close();
}

// The core answers a trim read with null while the effects host is busy (the
// audio thread holds it for a moment each block): ask again, as the panel does.
async function readUntilAnswered<T>(read: () => Promise<T | null>): Promise<T | null> {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    const value = await read();
    if (value !== null) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return null;
}

const coreTrim = (core: LiveCore, stage: number) =>
  readUntilAnswered(() => core.invoke('fx_get_module_output_gain_db', { module: stage }) as Promise<number | null>);

const fxWarnings = () => warn.mock.calls.filter((args: unknown[]) => /^\[FX/.test(String(args[0])));

describe.skipIf(!driver)('the output FX panel through the core', () => {
  beforeAll(() => {
    scratch = mkdtempSync(join(tmpdir(), 'quiravo-fx-'));
    warn = vi.spyOn(console, 'warn');
  });

  afterEach(async () => {
    await stopAll();
  });

  afterAll(() => {
    warn.mockRestore();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('the core takes the page start and a first opening; strip changes reach its state', async () => {
    const { core, panel } = start();
    await panel.pageStart();
    await panel.openPanel();
    expect(fxWarnings(), core.stderr).toEqual([]);
    const flags = (await core.invoke('fx_get_bypass_states', {})) as boolean[];
    expect([flags[1], flags[5], flags[8], flags[9], flags[10], flags[11]]).toEqual([true, true, true, false, true, false]);
    expect(await core.invoke('fx_get_routes', {})).toEqual([1, 2, 2, 2]);

    // the strips' changes, read back from the core
    panel.setBypass(0, false);
    panel.setBypass(3, true);
    panel.setTrim(6, -4.5);
    expect(await coreTrim(core, 6)).toBe(-4.5);
    const after = (await core.invoke('fx_get_bypass_states', {})) as boolean[];
    expect([after[0], after[2], after[3], after[4]]).toEqual([false, true, true, true]);
    expect(await readUntilAnswered(() => panel.readTrim(6))).toBe(-4.5);
    expect(panel.trims.value[6]).toBe(-4.5);

    // BYPASS ALL bypasses every stage in the core and brings the flags back
    const before = (await core.invoke('fx_get_bypass_states', {})) as boolean[];
    await panel.pressBypassAll();
    expect(await core.invoke('fx_get_bypass_states', {})).toEqual(Array(12).fill(true));
    await panel.pressBypassAll();
    expect(await core.invoke('fx_get_bypass_states', {})).toEqual(before);
    expect(await coreTrim(core, 6)).toBe(-4.5);
    expect(fxWarnings()).toEqual([]);
  });

  it('a preset saved in one run loads in the next with its values and trims', async () => {
    const first = start();
    await first.panel.pageStart();
    await first.panel.openPanel();
    first.panel.setBypass(0, false);
    first.panel.setBypass(6, false);
    first.panel.setValue('delayNote', '4');
    first.panel.setValue('delayFb', 0.7);
    first.panel.setValue('lowCut', 0.3);
    first.panel.setValue('eq3Lo', 3);
    first.panel.setTrim(6, -2.25);
    expect(await first.panel.savePreset('round trip')).toBe(true);
    expect(first.panel.presets.value).toContainEqual({ name: 'round trip', is_factory: false });
    const saved = JSON.parse((await first.core.invoke('load_fx_preset', { name: 'round trip', isFactory: false, checkAppSnapshot: false })) as string);
    expect(saved.params).toMatchObject({ delayNote: '4', delayFb: 0.7, lowCut: 0.3, eq3Lo: 3 });
    expect(saved.moduleOutGains[6]).toBe(-2.25);
    await stopAll();

    const second = start();
    await second.panel.pageStart();
    expect(await coreTrim(second.core, 6)).toBe(0);
    expect(await second.panel.loadPreset({ name: 'round trip', is_factory: false })).toBe(true);
    expect(second.panel.currentPreset.value).toBe('round trip');
    expect([second.panel.value('delayNote'), second.panel.value('delayFb'), second.panel.value('lowCut'), second.panel.value('eq3Lo')]).toEqual(['4', 0.7, 0.3, 3]);
    expect(await coreTrim(second.core, 6)).toBe(-2.25);
    const flags = (await second.core.invoke('fx_get_bypass_states', {})) as boolean[];
    expect([flags[0], flags[1], flags[6]]).toEqual([false, true, false]);
    // the text the second panel would save is the one the first saved
    const again = JSON.parse(await second.panel.presetTextNow());
    expect(again.params).toEqual(saved.params);
    expect(again.moduleOutGains).toEqual(saved.moduleOutGains);
    expect(fxWarnings()).toEqual([]);
    expect(readFileSync(join(scratch, 'home', 'Music', 'Quiravo', '.data-free', 'presets', 'fx_presets', 'round trip.json'), 'utf8')).toContain('\n  "version": 1');
  });
});
