// Controller LED feedback: keeps a controller's pads showing what they play.
//
// One controller is driven at a time (the target). Updates run one after the
// other through a queue, each comparing the wanted colours with what was last
// sent, so only the LEDs that changed go out. A change of protocol or port ends
// the old target with its lit LEDs turned off and its stopping messages.
//
// BLOCKS devices need a keep-alive every 500 ms. The Lightpad is also watched:
// until it reports its mode, it is asked again and given its program again about
// every three seconds.

import { effect, type Signal } from '@preact/signals';
import type { MidiMap, MidiTarget } from '../midi/midiTargets';
import { ledColours } from './ledColours';
import {
  BLOCKS_KEEP_ALIVE,
  blocksEvent,
  isFirePad,
  LIGHTPAD_ASK_MODE_EVENT,
  LIGHTPAD_MODE_REPORTED,
  lightpadModeEvents,
  startingMessages,
  stoppingMessages,
  updateMessages,
  type LedColour,
  type LedEntry,
  type LedPrograms,
  type Message,
} from './ledMessages';
import { LedPortFinder } from './ledPort';
import { LIGHTPAD_PROGRAM, LUMI_PROGRAM } from './ledPrograms';
import type { LedProtocolId, LedState } from './ledProtocol';

export const KEEP_ALIVE_MS = 500;
export const REUPLOAD_CHECKS_MS: readonly number[] = [2500, 5000, 7500];
export const REUPLOAD_AFTER_ASK_MS = 500;

type Call = (command: string, args: object) => Promise<unknown>;
type Unlisten = () => void;

export interface LedFeedbackDeps {
  state: LedState;
  map: {
    readonly map: Signal<MidiMap>;
    isFillerNote(note: number, target: MidiTarget): boolean;
  };
  /** The key and shift of the playing surface. */
  key: Signal<string>;
  shiftHeld: Signal<boolean>;
  /** The IPC call function, or null outside the shell (then nothing is sent). */
  invoke: () => Call | null;
  listen(event: 'lightpad-index-discovered' | 'lightpad-mode-changed', handler: (payload: number) => void): Promise<Unlisten | null>;
  /** The MIDI input chosen in the device settings, if any. */
  storedInputPort: () => string | null;
  programs?: LedPrograms;
}

interface LedTarget {
  id: string;
  protocol: LedProtocolId;
  port: string;
  sent: Map<number, LedColour>;
}

type LightpadAction = 'upload' | 'mode' | null;

function commandFor(protocol: LedProtocolId): 'lumi_send_sysex' | 'lightpad_send_sysex' | 'midi_send' {
  if (protocol === 'lumi') return 'lumi_send_sysex';
  if (protocol === 'lightpad') return 'lightpad_send_sysex';
  return 'midi_send';
}

export class LedFeedback {
  private target: LedTarget | null = null;
  private pending: LightpadAction = null;
  private confirmed = false;
  private reuploadTimers: ReturnType<typeof setTimeout>[] = [];
  private keepAlive: ReturnType<typeof setInterval> | null = null;
  private queue: Promise<void> = Promise.resolve();
  private readonly ports: LedPortFinder;
  private readonly programs: LedPrograms;

  constructor(private readonly deps: LedFeedbackDeps) {
    this.ports = new LedPortFinder(() => this.listOutputs());
    this.programs = deps.programs ?? { lumi: LUMI_PROGRAM, lightpad: LIGHTPAD_PROGRAM };
  }

  /** The controller now driven, for the settings page and tests. */
  get current(): { protocol: LedProtocolId; port: string; sent: ReadonlyMap<number, LedColour> } | null {
    return this.target;
  }

  // ---- sending

  private async listOutputs(): Promise<string[]> {
    const invoke = this.deps.invoke();
    if (!invoke) return [];
    try {
      const lists = (await invoke('midi_list_ports', {})) as { outputs?: unknown } | null;
      const outputs = lists?.outputs;
      return Array.isArray(outputs) ? outputs.filter((o): o is string => typeof o === 'string') : [];
    } catch {
      return [];
    }
  }

  private async sendOne(protocol: LedProtocolId, port: string, data: Message): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke) return;
    const command = commandFor(protocol);
    try {
      await invoke(command, command === 'midi_send' ? { port, data } : { data });
    } catch (err) {
      console.warn(`[free-lights] ${command} failed`, err);
    }
  }

  private async sendAll(protocol: LedProtocolId, port: string, messages: readonly Message[]): Promise<void> {
    for (const data of messages) await this.sendOne(protocol, port, data);
  }

  // ---- the update queue

  /** Runs an update after the ones queued before it, whatever their outcome. */
  queueLedUpdate(off = false): Promise<void> {
    this.queue = this.queue.then(() =>
      this.updateLeds(off).catch((err: unknown) => console.warn('[free-lights] LED update failed', err)),
    );
    return this.queue;
  }

  /** Settles when every update queued so far has run. */
  idle(): Promise<void> {
    return this.queue;
  }

  private async updateLeds(off: boolean): Promise<void> {
    const protocol: LedProtocolId = off ? 'off' : this.deps.state.protocol.value;
    let id: string | null = null;
    let port = '';
    if (protocol !== 'off') {
      const input = this.deps.state.ledInputPort.value || this.deps.storedInputPort() || '';
      const found = await this.ports.findLedPort(protocol, input);
      if (found !== null) {
        port = found;
        id = `${protocol}|${found}`;
      }
    }
    if (this.target && this.target.id !== id) await this.release(this.target);
    if (id === null) return;

    let target = this.target;
    if (target && protocol === 'lightpad' && this.pending) {
      const action = this.pending;
      this.pending = null;
      target.sent.clear();
      if (action === 'upload') {
        await this.sendAll(protocol, port, startingMessages(protocol, port, this.programs));
        this.startReuploadTimers();
      } else {
        await this.sendAll(protocol, port, lightpadModeEvents());
      }
    }
    if (!target) {
      target = { id, protocol, port, sent: new Map() };
      this.target = target;
      await this.sendAll(protocol, port, startingMessages(protocol, port, this.programs));
      if (protocol === 'lumi' || protocol === 'lightpad') this.startKeepAlive(protocol, port);
      if (protocol === 'lightpad') this.startReuploadTimers();
    }
    await this.sendAll(protocol, port, updateMessages(protocol, port, this.changes(target)));
  }

  /** Records and answers the LEDs whose colour must change. */
  private changes(target: LedTarget): LedEntry[] {
    const { state, map, key, shiftHeld } = this.deps;
    const wanted = ledColours({
      map: map.map.value,
      isFillerNote: (note, t) => map.isFillerNote(note, t),
      pressedNotes: state.pressedNotes,
      key: key.value,
      shiftHeld: shiftHeld.value,
    });
    const changed = new Map<number, LedColour>();
    for (const [note, colour] of wanted) if (target.sent.get(note) !== colour) changed.set(note, colour);
    for (const note of target.sent.keys()) if (!wanted.has(note)) changed.set(note, 'off');
    for (const [note, colour] of changed) {
      if (colour === 'off' && !wanted.has(note)) target.sent.delete(note);
      else target.sent.set(note, colour);
    }
    // the Fire takes its pads in one message that must name every lit pad
    if (target.protocol === 'fire' && [...changed.keys()].some(isFirePad)) {
      for (const [note, colour] of target.sent) if (isFirePad(note) && !changed.has(note)) changed.set(note, colour);
    }
    return [...changed].sort(([a], [b]) => a - b).map(([note, colour]) => ({ note, colour }));
  }

  private async release(old: LedTarget): Promise<void> {
    this.target = null;
    this.pending = null;
    if (old.protocol === 'lumi' || old.protocol === 'lightpad') {
      this.stopKeepAlive();
      this.cancelReuploadTimers();
    }
    const lit = [...old.sent].filter(([, c]) => c !== 'off').map(([note]) => ({ note, colour: 'off' as const }));
    await this.sendAll(old.protocol, old.port, updateMessages(old.protocol, old.port, lit));
    await this.sendAll(old.protocol, old.port, stoppingMessages(old.protocol, old.port));
  }

  // ---- BLOCKS timers

  private startKeepAlive(protocol: LedProtocolId, port: string): void {
    if (this.keepAlive !== null) return;
    this.keepAlive = setInterval(() => void this.sendOne(protocol, port, BLOCKS_KEEP_ALIVE), KEEP_ALIVE_MS);
  }

  private stopKeepAlive(): void {
    if (this.keepAlive !== null) clearInterval(this.keepAlive);
    this.keepAlive = null;
  }

  private cancelReuploadTimers(): void {
    for (const timer of this.reuploadTimers) clearTimeout(timer);
    this.reuploadTimers = [];
  }

  private lightpadUnanswered(): boolean {
    return !this.confirmed && this.target?.protocol === 'lightpad';
  }

  /** After each program upload: ask for the mode, and upload again when no answer comes. */
  private startReuploadTimers(): void {
    this.cancelReuploadTimers();
    this.confirmed = false;
    for (const ms of REUPLOAD_CHECKS_MS) {
      this.reuploadTimers.push(setTimeout(() => this.askLightpadMode(), ms));
    }
  }

  private askLightpadMode(): void {
    const target = this.target;
    if (!this.lightpadUnanswered() || !target) return;
    void this.sendOne('lightpad', target.port, blocksEvent(LIGHTPAD_ASK_MODE_EVENT, 0));
    this.reuploadTimers.push(
      setTimeout(() => {
        if (!this.lightpadUnanswered()) return;
        this.pending = 'upload';
        void this.queueLedUpdate();
      }, REUPLOAD_AFTER_ASK_MS),
    );
  }

  lightpadIndexDiscovered(): void {
    if (this.target?.protocol !== 'lightpad') return;
    this.pending = 'upload';
    void this.queueLedUpdate();
  }

  lightpadModeChanged(mode: number): void {
    if (this.target?.protocol !== 'lightpad') return;
    this.confirmed = true;
    this.cancelReuploadTimers();
    if (mode === LIGHTPAD_MODE_REPORTED) return;
    if (this.pending !== 'upload') this.pending = 'mode';
    void this.queueLedUpdate();
  }

  // ---- start and stop

  /**
   * Starts following the page: an update now and on every change of protocol,
   * input port, held pads, map, key or shift. The answered function stops it and
   * turns the controller's LEDs off.
   */
  startLedFeedback(): () => void {
    const { state, map, key, shiftHeld } = this.deps;
    const stopWatching = effect(() => {
      void [state.protocol.value, state.ledInputPort.value, state.pressedTick.value, map.map.value, key.value, shiftHeld.value];
      void this.queueLedUpdate();
    });
    let stopped = false;
    const unlisten: Unlisten[] = [];
    const subscribe = (event: 'lightpad-index-discovered' | 'lightpad-mode-changed', handler: (payload: number) => void) =>
      this.deps
        .listen(event, handler)
        .then((stop) => {
          if (!stop) return;
          if (stopped) stop();
          else unlisten.push(stop);
        })
        .catch(() => undefined);
    void subscribe('lightpad-index-discovered', () => this.lightpadIndexDiscovered());
    void subscribe('lightpad-mode-changed', (mode) => this.lightpadModeChanged(Number(mode)));
    return () => {
      if (stopped) return;
      stopped = true;
      for (const stop of unlisten) stop();
      stopWatching();
      void this.queueLedUpdate(true);
    };
  }
}
