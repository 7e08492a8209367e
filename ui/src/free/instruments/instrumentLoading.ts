// Making the core play the chosen instrument.
//
// A library instrument goes by its tone number, after a memory estimate: when
// the core wants consent, the player is asked (the size after conversion and
// the free memory) and only a yes is passed on as approval. A choice that is no
// longer current never sends its `set_tone`, so an older choice still waiting
// for its answer cannot overtake a newer one. A refused load leaves the
// instrument the core plays selected. A load the core reports as failed is
// named in a notice; the selection stays. The tone of a load that needed no
// memory question is kept for the next start (see startTone.ts).

import { signal } from '@preact/signals';
import type { InstrumentLoadFailed, InstrumentRamConfirm, Invoke, RamEstimate } from '../../generated/commands';
import type { FreeAudioSender } from '../audio/freeAudio';
import type { FreePlayStore } from '../store/freePlayStore';
import type { PageStorage } from '../store/pageStorage';
import { isFactoryInstrument, synthPresetName, type InstrumentInfo } from './instrumentInfo';
import {
  BUILT_IN_LIST,
  buildInstrumentList,
  FALLBACK_INSTRUMENTS,
  factoryMenu,
  steppedEntry,
  SYNTH_ROLE,
  SYNTH_TONE,
  type InstrumentMenuEntry,
} from './instrumentList';
import { readStartTone, rememberStartTone } from './startTone';

/** The memory question shown to the player; `answer` closes it. */
export interface RamQuestion {
  id: string;
  name: string;
  bytesAfter: number;
  availableRamBytes: number;
  answer(yes: boolean): void;
}

export const NOTICE_MS = 8000;

export interface InstrumentLoaderDeps {
  store: FreePlayStore;
  info: InstrumentInfo;
  send: FreeAudioSender;
  invoke: () => Invoke | null;
  /** Stops every note (the keyboard's panic). */
  panic: () => void;
  closeMenu: () => void;
  /** Where the start instrument's tone is kept; without it nothing is kept. */
  storage?: PageStorage;
}

/** Whole megabytes, or gigabytes with one decimal from 1024 MB on. */
export function formatBytes(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return 'an unknown amount';
  const mb = bytes / (1024 * 1024);
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

/** An event's payload names a tone (the core's events may come without one). */
function hasTone(payload: unknown): payload is { tone: number } {
  return typeof (payload as { tone?: unknown } | null)?.tone === 'number';
}

export class InstrumentLoader {
  /** What the menu shows: the factory presentation of the last list read. */
  readonly menuList = signal<InstrumentMenuEntry[]>(factoryMenu(BUILT_IN_LIST));
  readonly ramQuestion = signal<RamQuestion | null>(null);
  readonly notice = signal<string | null>(null);
  /** The instrument whose tone the core was last told to play. */
  private playing: string | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: InstrumentLoaderDeps) {}

  private current(): string {
    return this.deps.store.instrument.value;
  }

  /** The menu's name for an id (the id itself when the menu has none). */
  nameOf(id: string): string {
    return this.menuList.value.find((e) => e.id === id)?.name ?? id;
  }

  /** Reads the list from the core and shows it; answers the list as read. */
  async refreshList(): Promise<InstrumentMenuEntry[]> {
    const list = await buildInstrumentList(this.deps.invoke(), this.deps.info);
    this.menuList.value = factoryMenu(list);
    return list;
  }

  /** Replaces a stored instrument the list no longer holds; answers whether it changed. */
  settleInstrument(list: readonly InstrumentMenuEntry[]): boolean {
    const { store } = this.deps;
    if (list.length === 0) return false;
    const id = this.current();
    if (list.some((e) => e.id === id)) {
      if (store.auto.value && !isFactoryInstrument(id)) store.applyAutoProfile();
      return false;
    }
    const fallback = FALLBACK_INSTRUMENTS.map((f) => list.find((e) => e.id === f)).find((e) => e !== undefined) ?? list[0];
    store.setInstrument(fallback.id, fallback.category);
    return true;
  }

  /**
   * The audio start's part: read the list, settle the instrument and load it.
   * The tone kept from the last start is loaded before the list is read, so
   * the instrument does not wait for the list; the instrument is loaded again
   * only when the list settles on another one or knows it by another tone.
   */
  async startInstrument(): Promise<void> {
    const invoke = this.deps.invoke();
    const kept = this.deps.storage ? readStartTone(this.deps.storage) : null;
    const early = kept?.id === this.current() ? kept : null;
    if (early && invoke) await this.loadTone(early.id, early.tone, invoke);
    this.settleInstrument(await this.refreshList());
    const id = this.current();
    if (invoke && early?.id === id && (await this.deps.info.toneFor(id, null)) === early.tone) return;
    await this.loadInstrument(id);
  }

  /** Sends the tone unless a newer choice was made meanwhile; answers whether it went. */
  private sendTone(id: string, tone: number): boolean {
    // a newer choice made while this one waited must not be overtaken
    if (this.current() !== id) return false;
    this.deps.send('set_tone', { tone });
    this.deps.send('warm_fret_layers', { tone, slot: 'main' });
    this.playing = id;
    return true;
  }

  /** Keeps the tone for the next start, or forgets the kept one (`null`). */
  private keepStartTone(id: string, tone: number | null): void {
    if (this.deps.storage) rememberStartTone(this.deps.storage, id, tone);
  }

  /** Asks the player whether to load an instrument of this size; a newer question answers the older no. */
  private ask(id: string, estimate: RamEstimate): Promise<boolean> {
    this.ramQuestion.value?.answer(false);
    return new Promise((resolve) => {
      const question: RamQuestion = {
        id,
        name: this.nameOf(id),
        bytesAfter: estimate.bytesAfter,
        availableRamBytes: estimate.availableRamBytes,
        answer: (yes) => {
          if (this.ramQuestion.value === question) this.ramQuestion.value = null;
          resolve(yes);
        },
      };
      this.ramQuestion.value = question;
    });
  }

  /** The player said no: the instrument the core still plays stays selected. */
  private refused(id: string): void {
    if (this.current() === id && this.playing !== null && this.playing !== id) {
      this.deps.store.setInstrument(this.playing);
    }
  }

  async loadInstrument(id: string): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke) return;
    const presetName = synthPresetName(id);
    if (presetName !== null) {
      this.deps.send('set_tone', { tone: SYNTH_TONE });
      this.deps.send('load_synth_preset', { name: presetName, role: SYNTH_ROLE });
      this.playing = id;
      this.keepStartTone(id, null);
      return;
    }
    const tone = await this.deps.info.toneFor(id, invoke);
    if (tone === null) {
      console.warn(`[free-audio] no tone for instrument ${id}`);
      return;
    }
    await this.loadTone(id, tone, invoke);
  }

  /** Loads a library instrument by its tone: the memory question when the core wants it, then the tone. */
  private async loadTone(id: string, tone: number, invoke: Invoke): Promise<void> {
    try {
      let estimate: RamEstimate | null = null;
      try {
        estimate = await invoke('estimate_instrument_ram', { tone });
      } catch {
        estimate = null;
      }
      if (estimate?.needsConfirm) {
        if (!(await this.ask(id, estimate))) {
          this.refused(id);
          return;
        }
        if (this.current() !== id) return;
        await invoke('approve_instrument_ram', { tone });
      }
      if (this.sendTone(id, tone)) this.keepStartTone(id, estimate?.needsConfirm === false ? tone : null);
    } catch (err) {
      console.warn(`[free-audio] loading ${id} failed:`, err);
    }
  }

  /** The core wants consent for a load it was asked to make (its estimate had failed here). */
  async confirmByEvent(payload: InstrumentRamConfirm): Promise<void> {
    if (!hasTone(payload)) {
      console.warn('[free-audio] instrument-ram-confirm without a tone:', payload);
      return;
    }
    const id = this.current();
    const invoke = this.deps.invoke();
    if (!invoke || (await this.deps.info.toneFor(id, null)) !== payload.tone) return;
    if (!(await this.ask(id, payload))) {
      this.refused(id);
      return;
    }
    try {
      if (this.current() !== id) return;
      await invoke('approve_instrument_ram', { tone: payload.tone });
      if (this.sendTone(id, payload.tone)) this.keepStartTone(id, null);
    } catch (err) {
      console.warn(`[free-audio] loading ${id} failed:`, err);
    }
  }

  /** The core could not load an instrument: name it when it is the current one. */
  async loadFailed(payload: InstrumentLoadFailed): Promise<void> {
    if (!hasTone(payload)) {
      console.warn('[free-audio] instrument-load-failed without a tone:', payload);
      return;
    }
    const id = this.current();
    if (synthPresetName(id) !== null || (await this.deps.info.toneFor(id, null)) !== payload.tone) return;
    const found = typeof payload.found === 'number' ? ` (${payload.found} files found)` : '';
    this.showNotice(`${this.nameOf(id)} could not be loaded${found}`);
  }

  showNotice(text: string): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.notice.value = text;
    this.noticeTimer = setTimeout(() => this.hideNotice(), NOTICE_MS);
  }

  hideNotice(): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.notice.value = null;
  }

  chooseInstrument(entry: InstrumentMenuEntry): void {
    this.deps.closeMenu();
    if (entry.id === this.current()) return;
    // an older choice still waiting for its answer is given up
    this.ramQuestion.value?.answer(false);
    this.deps.panic();
    this.deps.store.setInstrument(entry.id, entry.category);
    void this.loadInstrument(entry.id);
  }

  stepInstrument(step: number): void {
    const next = steppedEntry(this.menuList.value, this.current(), step);
    if (next) this.chooseInstrument(next);
  }
}
