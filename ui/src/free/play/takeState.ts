// The page's takes: one button records free play to audio and, beside it, the
// played presses; a stopped take loops in the core, and the save prompt waits
// until the loop ends. This module holds the state the buttons and dialogs show
// and the order of the recording and take commands.
//
// A save that fails is offered again, with only what is still unsaved: the core
// keeps a take whose finalize or MIDI save failed, so a retry can succeed, and a
// second finalize after a good one would find no recording. For the same reason
// a take whose recording the core had to commit on its own (an audio-engine
// restart) offers only its MIDI file: the audio is already on disk.

import { batch, signal } from '@preact/signals';
import type { CommandArgs, CommandName, CommandResults, Invoke } from '../../generated/commands';
import type { CoreEvents } from '../../generated/events';
import { callUntyped } from '../../ipc/invoke';
import type { FreeAudioSender } from '../audio/freeAudio';
import type { KeyboardHooks } from './keyboardHooks';

export const TAKE_ERROR_MS = 8000;

export const TAKE_TEXTS = {
  startFailed: 'recording could not start',
  audioFailed: 'the audio could not be saved',
  midiFailed: 'the midi file could not be saved',
  bothFailed: 'the take could not be saved',
} as const;

export type ArtifactKey = 'master' | 'midi';

export interface SaveArtifact {
  key: ArtifactKey;
  label: string;
  checked: boolean;
  color: string;
}

const AUDIO_ARTIFACT: SaveArtifact = { key: 'master', label: 'audio', checked: true, color: '#dedede' };
const MIDI_ARTIFACT: SaveArtifact = { key: 'midi', label: 'midi', checked: true, color: '#979797' };

type InterruptedTake = CoreEvents['recording-interrupted'];

const two = (n: number) => String(n).padStart(2, '0');

/** "quiravo free " and the local date and time, as 2025-01-31 14-05-00. */
export function takeName(at: Date): string {
  const date = [String(at.getFullYear()).padStart(4, '0'), two(at.getMonth() + 1), two(at.getDate())].join('-');
  const time = [two(at.getHours()), two(at.getMinutes()), two(at.getSeconds())].join('-');
  return `quiravo free ${date} ${time}`;
}

/** The last component of a path, whichever separator it uses. */
export function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** Whether an interrupted recording's id is this take's: its name, or the name the core gave it on a clash. */
export function isTakeId(takeId: string | null | undefined, name: string): boolean {
  if (!takeId) return false;
  return takeId === name || (takeId.startsWith(`${name}_TAKE`) && /^\d+$/.test(takeId.slice(name.length + 5)));
}

/** What the save prompt's error line says of a recording the core committed on its own. */
export function interruptedText(take: InterruptedTake): string | null {
  if (take.files.length > 0) return `the audio was saved as ${lastPathComponent(take.files[0])}`;
  if (take.error) return `${TAKE_TEXTS.audioFailed}: ${take.error}`;
  return null;
}

export interface TakeDeps {
  /** The IPC call function, or null before the audio start and outside the shell. */
  invoke: () => Invoke | null;
  send: FreeAudioSender;
  /** Forgets every press without telling the core. */
  forgetPresses: () => void;
  /** The current key's name, for the MIDI file's key signature. */
  keyName: () => string;
  now?: () => Date;
}

const NO_DEPS: TakeDeps = {
  invoke: () => null,
  send: () => undefined,
  forgetPresses: () => undefined,
  keyName: () => 'C',
};

export class TakeState {
  /** A take is being recorded. */
  readonly active = signal(false);
  /** The take waits for its first note. */
  readonly armed = signal(false);
  /** The core loops the stopped take. */
  readonly looping = signal(false);
  readonly error = signal('');
  readonly errorShown = signal(false);
  readonly saveOpen = signal(false);
  /** The save prompt opens when the loop stops. */
  readonly savePending = signal(false);
  readonly saveName = signal('');
  readonly saveArtifacts = signal<readonly SaveArtifact[]>([]);
  readonly saveError = signal<string | null>(null);
  readonly savedOpen = signal(false);
  readonly savedPath = signal<string | null>(null);
  /** Counts the save prompt's openings, so that each opening starts from its own defaults. */
  readonly promptOpenings = signal(0);

  private readonly deps: TakeDeps;
  private readonly now: () => Date;
  private recordedName: string | null = null;
  private interrupted: InterruptedTake | null = null;
  /** The audio needs no more commands: saved, cancelled, or never recorded by us. */
  private audioSettled = false;
  /** The take folder of an earlier, successful audio save of this take. */
  private audioPath: string | null = null;
  private errorTimer: ReturnType<typeof setTimeout> | null = null;
  /** A start or stop is waiting for the core; a second press meanwhile would interleave them. */
  private busy = false;

  constructor(deps: Partial<TakeDeps> = {}) {
    this.deps = { ...NO_DEPS, ...deps };
    this.now = deps.now ?? (() => new Date());
  }

  /** The error banner shows while no take is recorded. */
  get errorVisible(): boolean {
    return this.errorShown.value && !this.active.value && this.error.value !== '';
  }

  toggleRecording(): Promise<void> {
    if (this.active.value) return this.stopTake();
    if (this.looping.value || this.savePending.value) {
      this.stopLoop();
      return Promise.resolve();
    }
    return this.startTake();
  }

  async startTake(): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke || this.busy || this.active.value || this.saveOpen.value || this.savedOpen.value) return;
    this.busy = true;
    try {
      this.stopLoop();
      const name = takeName(this.now());
      this.error.value = '';
      try {
        await call(invoke, 'start_audio_recording', { takeId: name, stems: ['master'], armed: true });
      } catch (err) {
        console.warn('[free-rec] start failed:', err);
        this.showTakeError(TAKE_TEXTS.startFailed);
        return;
      }
      this.recordedName = name;
      this.interrupted = null;
      this.deps.send('free_take_start', {});
      this.hideTakeError();
      batch(() => {
        this.active.value = true;
        this.armed.value = true;
      });
    } finally {
      this.busy = false;
    }
  }

  async stopTake(): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke || this.busy || !this.active.value) return;
    this.busy = true;
    try {
      await this.stopWith(invoke);
    } finally {
      this.busy = false;
    }
  }

  private async stopWith(invoke: Invoke): Promise<void> {
    this.deps.forgetPresses();
    this.deps.send('free_kill_all', {});
    let answer: CommandResults['free_take_stop'] | null = null;
    try {
      answer = await call(invoke, 'free_take_stop', {});
      if (answer === true) this.looping.value = true;
    } catch (err) {
      console.warn('[free-rec] take stop failed:', err);
    }
    const name = this.recordedName ?? takeName(this.now());
    const interrupted = this.interrupted;
    this.recordedName = null;
    this.interrupted = null;
    batch(() => {
      this.active.value = false;
      this.armed.value = false;
    });
    if (answer === 'armed') {
      try {
        await call(invoke, 'cancel_audio_recording', {});
      } catch (err) {
        console.warn('[free-rec] cancel failed:', err);
      }
      return;
    }

    let audioSaved = false;
    let saveError: string | null = null;
    if (interrupted) {
      saveError = interruptedText(interrupted);
    } else {
      try {
        const stopped = await call(invoke, 'stop_audio_recording', {
          bpm: null,
          labels: {},
          midiBytes: null,
          looping: true,
          chords: [],
          trimToMs: null,
        });
        audioSaved = Array.isArray(stopped?.files) && stopped.files.length > 0;
      } catch (err) {
        console.warn('[free-rec] stop failed:', err);
        saveError = TAKE_TEXTS.audioFailed;
      }
    }
    this.audioSettled = !audioSaved;
    this.audioPath = null;
    batch(() => {
      this.saveName.value = name;
      this.saveArtifacts.value = audioSaved ? [AUDIO_ARTIFACT, MIDI_ARTIFACT] : [MIDI_ARTIFACT];
      this.saveError.value = saveError;
      if (this.looping.value) this.savePending.value = true;
      else this.openPrompt();
    });
  }

  /**
   * The save prompt's confirmation. `checks` holds the prompt's check boxes by
   * artifact key; an artifact it does not name keeps its own `checked`.
   */
  async saveTake(typed: string, checks: Partial<Record<string, boolean>> = {}): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke || !this.saveOpen.value) return;
    const name = typed.trim() || this.saveName.value;
    const wanted = (key: ArtifactKey) => {
      const artifact = this.saveArtifacts.value.find((a) => a.key === key);
      return !!artifact && (checks[key] ?? artifact.checked);
    };
    const wantAudio = wanted('master');
    const wantMidi = wanted('midi');
    this.saveOpen.value = false;
    this.stopLoop();

    let audioFailed = false;
    if (wantAudio) {
      try {
        this.audioPath = (await call(invoke, 'finalize_audio_take', { name, drop: [] })) ?? null;
        this.audioSettled = true;
      } catch (err) {
        console.warn('[free-rec] audio save failed:', err);
        audioFailed = true;
      }
    } else if (!this.audioSettled) {
      try {
        await call(invoke, 'cancel_audio_recording', {});
      } catch (err) {
        console.warn('[free-rec] cancel failed:', err);
      }
      this.audioSettled = true;
    }

    let midiFailed = false;
    let midiPath: string | null = null;
    if (wantMidi) {
      const base = this.audioPath ? lastPathComponent(this.audioPath) : name;
      try {
        midiPath = (await call(invoke, 'free_take_save', { filename: `${base}.mid`, key: this.deps.keyName(), folder: this.audioPath })) ?? null;
      } catch (err) {
        console.warn('[free-rec] MIDI save failed:', err);
        midiFailed = true;
      }
    }

    if (audioFailed || midiFailed) {
      const text = audioFailed && midiFailed ? TAKE_TEXTS.bothFailed : audioFailed ? TAKE_TEXTS.audioFailed : TAKE_TEXTS.midiFailed;
      batch(() => {
        this.saveName.value = name;
        this.saveArtifacts.value = [...(audioFailed ? [AUDIO_ARTIFACT] : []), ...(midiFailed ? [MIDI_ARTIFACT] : [])];
        this.saveError.value = text;
        this.openPrompt();
      });
      return;
    }
    const path = this.audioPath ?? midiPath;
    if (path) {
      batch(() => {
        this.savedPath.value = path;
        this.savedOpen.value = true;
      });
    }
  }

  discardTake(): void {
    if (!this.saveOpen.value) return;
    this.saveOpen.value = false;
    this.stopLoop();
    if (!this.audioSettled) this.deps.send('cancel_audio_recording', {});
    this.audioSettled = true;
  }

  stopLoop(): void {
    if (this.looping.value) this.deps.send('free_loop_stop', {});
    this.loopStopped();
  }

  /** The loop is over (also when all notes were killed): a pending save prompt opens. */
  loopStopped(): void {
    batch(() => {
      this.looping.value = false;
      if (this.savePending.value) {
        this.savePending.value = false;
        this.openPrompt();
      }
    });
  }

  closeSavedDialog(): void {
    this.savedOpen.value = false;
  }

  revealSavedTake(): void {
    this.savedOpen.value = false;
    const path = this.savedPath.value;
    if (path) this.deps.send('reveal_in_file_manager', { path });
  }

  showTakeError(text: string): void {
    if (this.errorTimer !== null) clearTimeout(this.errorTimer);
    batch(() => {
      this.error.value = text;
      this.errorShown.value = true;
    });
    this.errorTimer = setTimeout(() => this.hideTakeError(), TAKE_ERROR_MS);
  }

  hideTakeError(): void {
    if (this.errorTimer !== null) clearTimeout(this.errorTimer);
    this.errorTimer = null;
    this.errorShown.value = false;
  }

  /**
   * "recording-interrupted": the core committed a recording without the page.
   * Only this take's own recording counts, and only while it is recorded.
   */
  recordingInterrupted(take: InterruptedTake): void {
    if (!this.active.value || this.recordedName === null) return;
    if (isTakeId(take?.takeId, this.recordedName)) this.interrupted = { takeId: take.takeId, files: take.files ?? [], error: take.error ?? null };
  }

  private openPrompt(): void {
    this.promptOpenings.value += 1;
    this.saveOpen.value = true;
  }
}

function call<K extends CommandName>(invoke: Invoke, command: K, args: CommandArgs[K]): Promise<CommandResults[K]> {
  return callUntyped(invoke, command, args) as Promise<CommandResults[K]>;
}

/** What the keyboard does with a take: its shortcut, its dialogs' keys, and F7's loop stop. */
export function takeKeyboardHooks(take: TakeState): Partial<KeyboardHooks> {
  return {
    savedDialogOpen: () => take.savedOpen.value,
    closeSavedDialog: () => take.closeSavedDialog(),
    savePromptOpen: () => take.saveOpen.value,
    discardTake: () => take.discardTake(),
    toggleRecording: () => void take.toggleRecording(),
    recording: () => take.active.value,
    stopLoop: () => take.stopLoop(),
  };
}
