// MIDI notes played by aplaymidi into the sequencer's "Midi Through" port play
// the real core through the page's own MIDI handling: the page selects the
// port as its input, hears the notes as "midi-input" events from the headless
// driver and presses through the core, which then reports active voices.
//
// Needs QUIRAVO_DEV (ctest sets it), an ALSA sequencer with snd-seq-dummy
// loaded and aplaymidi (alsa-utils); skipped, saying which is missing,
// otherwise. tests/guest runs it in a guest that has all three, where a
// missing one fails instead.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { installFreeAudioInvoke } from '../../src/free/audio/freeAudio';
import { subscribeMidiInput } from '../../src/free/midi/midiStart';
import { obtainInvoke, resetInvokeForTests } from '../../src/ipc/invoke';
import { CoreSession, runDriver } from './coreDriver';
import { writeGeneratedInstrument } from './generatedInstrument';

const driver = process.env.QUIRAVO_DEV;
const THROUGH = 'Midi Through:Midi Through Port-0';

function missing(): string | null {
  if (!driver) return 'QUIRAVO_DEV names no driver program';
  if (!existsSync('/dev/snd/seq')) return 'no ALSA sequencer on this machine (/dev/snd/seq is missing)';
  const clients = existsSync('/proc/asound/seq/clients') ? readFileSync('/proc/asound/seq/clients', 'utf8') : '';
  if (!clients.includes('"Midi Through"')) return 'no "Midi Through" port (snd-seq-dummy not loaded)';
  if (spawnSync('aplaymidi', ['--version']).error) return 'no aplaymidi (alsa-utils)';
  return null;
}
const why = process.env.QUIRAVO_IN_GUEST ? null : missing();
if (why) console.log(`MIDI through the core skipped: ${why}`);

/** A format-0 MIDI file: `notes` start together and are released after `heldTicks` (96 a beat, 120 a minute). */
function midiFile(notes: number[], velocity: number, heldTicks: number): Buffer {
  const track: number[] = [];
  for (const note of notes) track.push(0x00, 0x90, note, velocity);
  // the hold as a variable-length quantity
  const hold: number[] = [heldTicks & 0x7f];
  for (let rest = heldTicks >> 7; rest > 0; rest >>= 7) hold.unshift((rest & 0x7f) | 0x80);
  notes.forEach((note, i) => track.push(...(i === 0 ? hold : [0x00]), 0x80, note, 0x00));
  track.push(0x00, 0xff, 0x2f, 0x00);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96];
  const length = track.length;
  const chunk = [0x4d, 0x54, 0x72, 0x6b, (length >>> 24) & 0xff, (length >>> 16) & 0xff, (length >>> 8) & 0xff, length & 0xff];
  return Buffer.from([...header, ...chunk, ...track]);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(why !== null)('MIDI through the real core', () => {
  let scratch = '';

  afterAll(() => {
    resetInvokeForTests();
    installFreeAudioInvoke(null);
    delete (globalThis as Record<string, unknown>).__QUIRAVO__;
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('plays notes aplaymidi sends into a selected through port', async () => {
    scratch = mkdtempSync(join(tmpdir(), 'quiravo-aplay-'));
    const library = join(scratch, 'audio');
    const home = join(scratch, 'home');
    const folder = join(library, 'chords', 'pianos', 'Through_Piano');
    writeGeneratedInstrument(folder);
    // the first start writes the folder's sidecar, which names its tone
    await runDriver(driver!, library, home, [{ cmd: 'get_active_voices' }]);
    const tone = JSON.parse(readFileSync(join(folder, 'instrument.json'), 'utf8')).coreTone;

    const core = new CoreSession(driver!, library, home);
    core.installShell(globalThis);
    installFreeAudioInvoke(obtainInvoke());
    expect(await core.call('set_tone', { tone })).toBeNull();
    core.send({ wait: 'instrument-loaded' });
    expect(await core.call('get_active_voices')).toBe(0);

    // a through port is heard only once chosen
    const changed = core.nextEvent('midi-ports-changed', 5000);
    expect(await core.call('set_midi_input_port', { port: THROUGH })).toBeNull();
    expect(((await changed) as { inputs: string[] }).inputs).toContain(THROUGH);
    const heard: number[] = [];
    core.listen('midi-input', ({ payload }) => heard.push((payload as { note: number }).note));
    const unsubscribe = await subscribeMidiInput();

    // 61 is the default map's sixth chord, 20 a note the map leaves to direct play
    const file = join(scratch, 'notes.mid');
    writeFileSync(file, midiFile([61, 20], 100, 288));
    const player = spawn('aplaymidi', ['-p', 'Midi Through:0', file], { stdio: ['ignore', 'ignore', 'pipe'] });
    let playerErr = '';
    player.stderr.setEncoding('utf8').on('data', (d: string) => (playerErr += d));
    const played = new Promise<number | null>((resolve) => player.on('close', resolve));
    let done = false;
    void played.then(() => (done = true));

    let most = 0;
    const until = Date.now() + 10_000;
    while (most === 0 && Date.now() < until) {
      most = Math.max(most, (await core.call('get_active_voices')) as number);
      if (done && most === 0) break;
      await sleep(50);
    }
    expect(await played, playerErr).toBe(0);
    expect(heard.slice(0, 2).sort((a, b) => a - b)).toEqual([20, 61]);
    expect(most, 'active voices while the notes were held').toBeGreaterThan(0);

    unsubscribe();
    expect(await core.close(), core.stderr.slice(-2000)).toBe(0);
  });
});
