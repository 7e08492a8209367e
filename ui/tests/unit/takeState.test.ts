// Takes in the page, driven as command sequences against a scripted core: the
// order of the recording and take commands from start to save, the deferred
// save prompt, discarding, the error notices and their 8 s, a failed save
// offered again with only what is still unsaved, and a recording the core
// committed on its own after an engine restart.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KeyboardPlay, type KeyInput } from '../../src/free/play/keyboard';
import { TAKE_ERROR_MS, isTakeId, takeKeyboardHooks, takeName } from '../../src/free/play/takeState';
import { makeHarness, type PlayHarness } from '../support/playHarness';
import type { InvokeScript } from '../support/scriptedInvoke';

const NAME = 'quiravo free 2025-01-31 14-05-00';
const FOLDER = `/home/me/Music/Quiravo/user_recordings_free/${NAME}`;
const STOPPED = { result: { take_id: NAME, files: [`${NAME}/${NAME}_master.wav`], stems: ['master'], warnings: [] } };
const SILENT = { result: { take_id: NAME, files: [], stems: [], warnings: [] } };
const MIDI_PATH = `/home/me/Music/Quiravo/user_recordings_free/typed.mid`;

let warnings: string[];

beforeEach(() => {
  vi.useFakeTimers();
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args.map(String).join(' ')));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

interface Rig extends PlayHarness {
  /** The commands since the last call, with their arguments. */
  take_(): Array<[string, unknown]>;
  names(): string[];
  key(code: string, extra?: Partial<KeyInput>): void;
}

function rig(script: InvokeScript = {}): Rig {
  const h = makeHarness(1, { free_take_stop: { result: true }, stop_audio_recording: STOPPED, finalize_audio_take: { result: FOLDER }, ...script });
  vi.setSystemTime(new Date(2025, 0, 31, 14, 5, 0));
  const keys = new KeyboardPlay({ store: h.store, play: h.play, hooks: takeKeyboardHooks(h.take) });
  let seen = 0;
  const take_ = () => {
    const out = h.sent.slice(seen).map((c) => [c.command, c.args] as [string, unknown]);
    seen = h.sent.length;
    return out;
  };
  const event = (code: string, extra: Partial<KeyInput>) =>
    ({ code, key: code, repeat: false, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault: () => undefined, getModifierState: () => false, ...extra }) as KeyInput;
  return {
    ...h,
    take_,
    names: () => take_().map(([command]) => command),
    key(code, extra = {}) {
      keys.keyDown(event(code, extra));
      keys.keyUp(event(code, extra));
    },
  };
}

/** Lets every awaited answer of the scripted core arrive. */
const settle = () => vi.advanceTimersByTimeAsync(0);

/** Start, one chord, stop: the take loops and its save waits. */
async function recordAChord(r: Rig): Promise<void> {
  await r.take.toggleRecording();
  r.play.releasePress(r.play.pressChordPad(3));
  await r.take.toggleRecording();
}

/** As `recordAChord`, then the loop stopped: the save prompt is open. */
async function promptOpen(r: Rig): Promise<void> {
  await recordAChord(r);
  r.take.stopLoop();
  r.take_();
}

describe('take name', () => {
  it('is the local date and time with two-digit fields', () => {
    expect(takeName(new Date(2025, 0, 31, 14, 5, 0))).toBe(NAME);
    expect(takeName(new Date(987, 11, 1, 0, 0, 9))).toBe('quiravo free 0987-12-01 00-00-09');
  });

  it.each([
    [NAME, true],
    [`${NAME}_TAKE2`, true],
    [`${NAME}_TAKE12`, true],
    [`${NAME}_TAKE`, false],
    [`${NAME}_TAKEx`, false],
    [`${NAME} (2)`, false],
    ['quiravo free 2025-01-31 14-05-01', false],
    [null, false],
  ])('an interrupted recording named %s is this take: %s', (id, mine) => {
    expect(isTakeId(id, NAME)).toBe(mine);
  });
});

describe('start and stop', () => {
  it('records, and a stop with nothing played cancels the recording and opens no dialog', async () => {
    const r = rig({ free_take_stop: { result: 'armed' } });
    r.key('Digit0', { ctrlKey: true });
    await settle();
    expect(r.take_()).toEqual([
      ['start_audio_recording', { takeId: NAME, stems: ['master'], armed: true }],
      ['free_take_start', {}],
    ]);
    expect([r.take.active.value, r.take.armed.value]).toEqual([true, true]);
    r.key('Digit0', { ctrlKey: true });
    await settle();
    expect(r.names()).toEqual(['free_kill_all', 'free_take_stop', 'cancel_audio_recording']);
    expect([r.take.active.value, r.take.looping.value, r.take.savePending.value, r.take.saveOpen.value]).toEqual([false, false, false, false]);
  });

  it('a played take loops after its stop, with every note killed first; its save waits for the loop to end', async () => {
    const r = rig();
    await r.take.toggleRecording();
    r.take_();
    const press = r.play.pressChordPad(3);
    expect([r.take.armed.value, r.names()]).toEqual([false, ['free_press']]);
    await r.take.toggleRecording();
    expect(r.take_()).toEqual([
      ['free_kill_all', {}],
      ['free_take_stop', {}],
      ['stop_audio_recording', { bpm: null, labels: {}, midiBytes: null, looping: true, chords: [], trimToMs: null }],
    ]);
    // the press was forgotten: its release sends nothing
    r.play.releasePress(press);
    expect(r.names()).toEqual([]);
    expect([r.take.looping.value, r.take.savePending.value, r.take.saveOpen.value]).toEqual([true, true, false]);
    expect(r.take.saveArtifacts.value.map((a) => [a.key, a.label, a.checked, a.color])).toEqual([
      ['master', 'audio', true, '#dedede'],
      ['midi', 'midi', true, '#979797'],
    ]);
    expect([r.take.saveName.value, r.take.saveError.value]).toEqual([NAME, null]);
  });

  it.each([
    ['Ctrl+Digit0', (r: Rig) => r.key('Digit0', { ctrlKey: true }), ['free_loop_stop']],
    ['Escape', (r: Rig) => r.key('Escape'), ['free_kill_all']],
  ] as const)('%s ends the loop and opens the pending prompt', async (_how, stop, sent) => {
    const r = rig();
    await recordAChord(r);
    r.take_();
    stop(r);
    expect(r.names()).toEqual(sent);
    expect([r.take.looping.value, r.take.savePending.value, r.take.saveOpen.value]).toEqual([false, false, true]);
  });

  it('a take that does not loop opens its prompt at once; a silent one offers only the midi file', async () => {
    const r = rig({ free_take_stop: { result: false }, stop_audio_recording: SILENT });
    await recordAChord(r);
    expect([r.take.looping.value, r.take.saveOpen.value]).toEqual([false, true]);
    expect(r.take.saveArtifacts.value.map((a) => a.key)).toEqual(['midi']);
  });

  it('a failed stop still offers the midi file, with the audio error in the prompt', async () => {
    const r = rig({ stop_audio_recording: { error: 'no active audio recording' }, free_take_stop: { error: 'no take' } });
    await recordAChord(r);
    expect(r.take.saveArtifacts.value.map((a) => a.key)).toEqual(['midi']);
    expect(r.take.saveError.value).toBe('the audio could not be saved');
    expect(r.take.saveOpen.value).toBe(true);
    expect(warnings).toEqual(['[free-rec] take stop failed: no take', '[free-rec] stop failed: no active audio recording']);
  });

  it('a new take cannot start while the save prompt or the recording-saved dialog is open, nor without the core', async () => {
    const r = rig();
    await promptOpen(r);
    await r.take.startTake();
    expect(r.names()).toEqual([]);
    await r.take.saveTake('');
    r.take_();
    expect(r.take.savedOpen.value).toBe(true);
    await r.take.startTake();
    expect(r.names()).toEqual([]);
    const bare = makeHarness();
    await bare.take.startTake();
    expect([bare.sent, bare.take.active.value]).toEqual([[], false]);
  });

  it('a second start while the first waits for the core sends nothing more', async () => {
    const r = rig();
    const first = r.take.toggleRecording();
    const second = r.take.toggleRecording();
    await Promise.all([first, second]);
    expect(r.names()).toEqual(['start_audio_recording', 'free_take_start']);
  });
});

describe('saving', () => {
  it.each([
    ['typed name', '  my take  ', 'my take'],
    ['empty name', '   ', NAME],
  ])('both artifacts with a %s: the audio is finalized first, the midi file named after its folder and placed in it', async (_case, typed, name) => {
    const r = rig();
    await promptOpen(r);
    await r.take.saveTake(typed);
    expect(r.take_()).toEqual([
      ['finalize_audio_take', { name, drop: [] }],
      ['free_take_save', { filename: `${NAME}.mid`, key: 'C', folder: FOLDER }],
    ]);
    expect([r.take.saveOpen.value, r.take.savedOpen.value, r.take.savedPath.value]).toEqual([false, true, FOLDER]);
  });

  it('audio unchecked: the recording is cancelled and the midi file saved under the typed name, outside any folder', async () => {
    const r = rig({ free_take_save: { result: MIDI_PATH } });
    await promptOpen(r);
    r.store.key.value = 'E♭m';
    await r.take.saveTake('typed', { master: false });
    expect(r.take_()).toEqual([
      ['cancel_audio_recording', {}],
      ['free_take_save', { filename: 'typed.mid', key: 'E♭m', folder: null }],
    ]);
    expect(r.take.savedPath.value).toBe(MIDI_PATH);
    r.take.revealSavedTake();
    expect(r.take_()).toEqual([['reveal_in_file_manager', { path: MIDI_PATH }]]);
    expect(r.take.savedOpen.value).toBe(false);
  });

  it('discarding ends the loop and cancels the recording without waiting', async () => {
    const r = rig();
    await recordAChord(r);
    r.take_();
    r.take.looping.value = true;
    r.take.savePending.value = false;
    r.take.saveOpen.value = true;
    r.key('Backspace');
    expect(r.names()).toEqual(['free_loop_stop', 'cancel_audio_recording']);
    expect([r.take.saveOpen.value, r.take.looping.value]).toEqual([false, false]);
  });

  it.each([
    // audio answer, midi answer, error text, artifacts offered again, warnings
    [{ error: 'rename failed' }, { result: MIDI_PATH }, 'the audio could not be saved', ['master'], ['[free-rec] audio save failed: rename failed']],
    [{ result: FOLDER }, { error: 'disk full' }, 'the midi file could not be saved', ['midi'], ['[free-rec] MIDI save failed: disk full']],
    [{ error: 'rename failed' }, { error: 'disk full' }, 'the take could not be saved', ['master', 'midi'], ['[free-rec] audio save failed: rename failed', '[free-rec] MIDI save failed: disk full']],
  ] as const)('a failed save (audio %o, midi %o) reopens the prompt with "%s" and only the unsaved artifacts', async (audio, midi, text, offered, warned) => {
    const r = rig({ finalize_audio_take: audio, free_take_save: midi });
    await promptOpen(r);
    await r.take.saveTake('jam');
    expect([r.take.saveOpen.value, r.take.savedOpen.value, r.take.saveError.value]).toEqual([true, false, text]);
    expect(r.take.saveArtifacts.value.map((a) => a.key)).toEqual(offered);
    expect(r.take.saveName.value).toBe('jam');
    expect(warnings).toEqual(warned);
    // the error is the prompt's, not a banner behind it
    expect(r.take.errorVisible).toBe(false);
  });

  it('a retry after a failed midi save sends only the midi save, into the saved audio folder', async () => {
    const r = rig({ free_take_save: [{ error: 'disk full' }, { result: `${FOLDER}/${NAME}.mid` }] });
    await promptOpen(r);
    await r.take.saveTake('');
    expect(r.names()).toEqual(['finalize_audio_take', 'free_take_save']);
    await r.take.saveTake('');
    expect(r.take_()).toEqual([['free_take_save', { filename: `${NAME}.mid`, key: 'C', folder: FOLDER }]]);
    expect([r.take.saveOpen.value, r.take.savedPath.value]).toEqual([false, FOLDER]);
  });

  it('a retry after a failed audio save finalizes again and saves nothing twice', async () => {
    const r = rig({ finalize_audio_take: [{ error: 'rename failed' }, { result: FOLDER }], free_take_save: { result: MIDI_PATH } });
    await promptOpen(r);
    await r.take.saveTake('');
    expect(r.names()).toEqual(['finalize_audio_take', 'free_take_save']);
    await r.take.saveTake('');
    expect(r.take_()).toEqual([['finalize_audio_take', { name: NAME, drop: [] }]]);
    expect(r.take.savedPath.value).toBe(FOLDER);
  });

  it('discarding the retry of a midi file keeps the saved audio: nothing is cancelled', async () => {
    const r = rig({ free_take_save: { error: 'disk full' } });
    await promptOpen(r);
    await r.take.saveTake('');
    r.take_();
    r.take.discardTake();
    expect(r.names()).toEqual([]);
    expect(r.take.saveOpen.value).toBe(false);
  });
});

describe('error notices', () => {
  it('a failed start shows "recording could not start" for 8 s, restarted by a new notice', async () => {
    const r = rig({ start_audio_recording: { error: 'device busy' } });
    await r.take.toggleRecording();
    expect(r.names()).toEqual(['start_audio_recording']);
    expect([r.take.active.value, r.take.error.value, r.take.errorVisible]).toEqual([false, 'recording could not start', true]);
    expect(warnings).toEqual(['[free-rec] start failed: device busy']);
    vi.advanceTimersByTime(TAKE_ERROR_MS - 1000);
    await r.take.toggleRecording();
    vi.advanceTimersByTime(TAKE_ERROR_MS - 1);
    expect(r.take.errorVisible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.take.errorVisible).toBe(false);
  });

  it('closes at once on its close button, and when a new take starts', async () => {
    const r = rig({ start_audio_recording: [{ error: 'device busy' }, { result: null }] });
    await r.take.toggleRecording();
    r.take.hideTakeError();
    expect(r.take.errorVisible).toBe(false);
    r.take.showTakeError('the take could not be saved');
    await r.take.toggleRecording();
    expect([r.take.active.value, r.take.errorShown.value, r.take.error.value]).toEqual([true, false, '']);
  });

  it('is hidden while a take is recorded', () => {
    const r = rig();
    r.take.showTakeError('the audio could not be saved');
    r.take.active.value = true;
    expect(r.take.errorVisible).toBe(false);
    r.take.active.value = false;
    expect(r.take.errorVisible).toBe(true);
  });
});

describe('a recording the core committed on its own', () => {
  const interrupted = (takeId: string | null, files: string[], error: string | null = null) => ({ takeId, files, error });

  it.each([
    ['saved file', interrupted(`${NAME}_TAKE2`, [`${NAME}_TAKE2_master.wav`]), `the audio was saved as ${NAME}_TAKE2_master.wav`],
    ['saved file in a folder', interrupted(NAME, [`${NAME}/${NAME}_master.wav`], 'stem writer failed'), `the audio was saved as ${NAME}_master.wav`],
    ['error only', interrupted(NAME, [], 'commit main pass: disk full'), 'the audio could not be saved: commit main pass: disk full'],
    ['nothing written', interrupted(NAME, []), null],
  ])('with a %s: the stop offers midi only and stops no recording', async (_case, event, text) => {
    const r = rig({ free_take_save: { result: `/rec/${NAME}.mid` } });
    await r.take.toggleRecording();
    r.play.pressChordPad(3);
    r.take.recordingInterrupted(event);
    await r.take.toggleRecording();
    expect(r.names()).not.toContain('stop_audio_recording');
    r.take.stopLoop();
    expect(r.take.saveArtifacts.value.map((a) => a.key)).toEqual(['midi']);
    expect(r.take.saveError.value).toBe(text);
    r.take_();
    await r.take.saveTake('');
    // the audio is the core's already: no finalize and no cancel
    expect(r.take_()).toEqual([['free_take_save', { filename: `${NAME}.mid`, key: 'C', folder: null }]]);
    expect(warnings).toEqual([]);
  });

  it.each([
    ['another take', true, interrupted('Jam', ['Jam_master.wav'])],
    ['no take running', false, interrupted(NAME, [`${NAME}_master.wav`])],
  ])('is ignored for %s', async (_case, running, event) => {
    const r = rig();
    if (running) await r.take.toggleRecording();
    r.take.recordingInterrupted(event);
    if (!running) await r.take.toggleRecording();
    r.play.pressChordPad(3);
    await r.take.toggleRecording();
    expect(r.names()).toContain('stop_audio_recording');
    expect(r.take.saveArtifacts.value.map((a) => a.key)).toEqual(['master', 'midi']);
  });
});
