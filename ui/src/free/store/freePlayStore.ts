// The free-play store: the page's one record of how the instrument is played now.
//
// Fields are signals, so whatever shows them redraws on change. The settings among
// them survive restarts in page storage; `load` reads them back once at page start.
// Commands go out through the free-audio sender (dropped before the audio start).

import { signal, type Signal } from '@preact/signals';
import type { FreeAudioSender } from '../audio/freeAudio';
import type { InstrumentInfo, SustainProfile } from '../instruments/instrumentInfo';
import { readSwitch, writeSwitch, type PageStorage } from './pageStorage';
import { DEFAULT_INSTRUMENT } from './defaultInstrument';

export type FormMode = 'triad' | '7th';
export type ChordForm = 'triad' | '7th' | '7sus';
export type ChordTrigger = 'off' | 'bass' | 'on';
export type PadView = 'letters' | 'numerals';
export type SustainSetting = keyof SustainProfile;

export interface LoadedChord {
  slot: number;
  shift: boolean;
  form: ChordForm;
}

export const SUSTAIN_SETTINGS: readonly SustainSetting[] = ['chordSustain', 'melodySustain', 'melodyMono', 'holdKillsSustain'];
export const CHORD_TRIGGERS: readonly ChordTrigger[] = ['off', 'bass', 'on'];
export const VOLUME_MIN_DB = -30;
export const VOLUME_MAX_DB = 0;
export const PAD_COUNT = 7;

const NO_OVERRIDES: Readonly<Record<SustainSetting, boolean>> = {
  chordSustain: false,
  melodySustain: false,
  melodyMono: false,
  holdKillsSustain: false,
};

function isChordTrigger(value: unknown): value is ChordTrigger {
  return value === 'off' || value === 'bass' || value === 'on';
}

function parseVolume(text: string | null): number | null {
  if (text === null || text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= VOLUME_MIN_DB && value <= VOLUME_MAX_DB ? value : null;
}

function parsePadMods(text: string | null): boolean[] | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.length === PAD_COUNT && value.every((v) => typeof v === 'boolean')) {
      return value as boolean[];
    }
  } catch {
    // not JSON: ignored
  }
  return null;
}

export interface FreePlayDeps {
  storage: PageStorage;
  send: FreeAudioSender;
  info: InstrumentInfo;
}

export class FreePlayStore {
  readonly key = signal('C');
  readonly formMode = signal<FormMode>('triad');
  readonly range = signal(1);
  readonly shiftHeld = signal(false);
  readonly modHeld = signal(false);
  readonly modLatched = signal(false);
  readonly padMods = signal<boolean[]>(new Array<boolean>(PAD_COUNT).fill(false));
  readonly softPedal = signal(false);
  readonly instrument = signal(DEFAULT_INSTRUMENT);
  readonly volume = signal(0);
  readonly loaded = signal<LoadedChord | null>(null);
  readonly chordTrigger = signal<ChordTrigger>('on');
  readonly humanise = signal(true);
  readonly padView = signal<PadView>('letters');
  readonly chordSustain = signal(true);
  readonly melodySustain = signal(true);
  readonly melodyMono = signal(false);
  readonly holdKillsSustain = signal(false);
  readonly auto = signal(true);
  readonly autoOverride = signal<Record<SustainSetting, boolean>>({ ...NO_OVERRIDES });

  constructor(private readonly deps: FreePlayDeps) {}

  private sustainSignal(name: SustainSetting): Signal<boolean> {
    return this[name];
  }

  /** Reads the stored settings, in the order that keeps the sustain profile last word. */
  load(): void {
    const { storage } = this.deps;
    const padView = storage.read('padView');
    if (padView === 'letters' || padView === 'numerals') this.padView.value = padView;

    const instrument = storage.read('instrument');
    if (instrument) this.instrument.value = instrument;
    const volume = parseVolume(storage.read('volume'));
    if (volume !== null) this.volume.value = volume;

    for (const name of ['chordSustain', 'melodySustain', 'holdKillsSustain'] as const) {
      const stored = readSwitch(storage, name);
      if (stored !== null) this[name].value = stored;
    }
    const auto = readSwitch(storage, 'auto');
    if (auto !== null) this.auto.value = auto;
    const mono = readSwitch(storage, 'melodyMono');
    this.melodyMono.value = mono ?? this.deps.info.sustainProfile(this.instrument.value).melodyMono;
    if (this.auto.value) this.applyAutoProfile();

    this.humanise.value = true;

    const padMods = parsePadMods(storage.read('padMods'));
    if (padMods) this.padMods.value = padMods;

    this.migrateChordTrigger();
    const trigger = storage.read('chordTrigger');
    if (isChordTrigger(trigger)) this.chordTrigger.value = trigger;
  }

  /** The chord trigger used to be an "autostrum" switch; "S" meant bass only. */
  private migrateChordTrigger(): void {
    const { storage } = this.deps;
    const old = storage.read('autostrum');
    if (old === null) return;
    storage.remove('autostrum');
    if (storage.read('chordTrigger') === null) storage.write('chordTrigger', old === 'S' ? 'bass' : 'on');
  }

  setInstrument(id: string, category?: string | null): void {
    this.instrument.value = id;
    if (this.auto.value) this.applyAutoProfile(category);
    this.deps.storage.write('instrument', id);
  }

  setVolume(db: number): void {
    this.volume.value = db;
    this.deps.send('set_volume', { volumeDb: db });
    this.deps.storage.write('volume', String(db));
  }

  setChordTrigger(value: string): void {
    if (!isChordTrigger(value)) throw new Error(`not a FREE chord pad trigger: ${value}`);
    this.chordTrigger.value = value;
    this.deps.storage.write('chordTrigger', value);
  }

  cycleChordTrigger(): void {
    const next: Record<ChordTrigger, ChordTrigger> = { on: 'bass', bass: 'off', off: 'on' };
    this.setChordTrigger(next[this.chordTrigger.value]);
  }

  setPadView(value: PadView): void {
    if (value !== 'letters' && value !== 'numerals') return;
    this.padView.value = value;
    this.deps.storage.write('padView', value);
  }

  togglePadView(): void {
    this.setPadView(this.padView.value === 'letters' ? 'numerals' : 'letters');
  }

  storePadMods(): void {
    this.deps.storage.write('padMods', JSON.stringify(this.padMods.value));
  }

  private toggleSustainSetting(name: SustainSetting): void {
    const setting = this.sustainSignal(name);
    setting.value = !setting.value;
    writeSwitch(this.deps.storage, name, setting.value);
    if (this.auto.value) this.autoOverride.value = { ...this.autoOverride.value, [name]: true };
  }

  toggleChordSustain(): void {
    this.toggleSustainSetting('chordSustain');
  }

  toggleMelodySustain(): void {
    this.toggleSustainSetting('melodySustain');
  }

  toggleMelodyMono(): void {
    this.toggleSustainSetting('melodyMono');
  }

  toggleHoldKillsSustain(): void {
    this.toggleSustainSetting('holdKillsSustain');
  }

  toggleAuto(): void {
    this.auto.value = !this.auto.value;
    writeSwitch(this.deps.storage, 'auto', this.auto.value);
    this.autoOverride.value = { ...NO_OVERRIDES };
    if (this.auto.value) this.applyAutoProfile();
  }

  /** Sets the four sustain settings from the instrument's profile and stores them. */
  applyAutoProfile(category?: string | null): void {
    this.autoOverride.value = { ...NO_OVERRIDES };
    const profile = this.deps.info.sustainProfile(this.instrument.value, category);
    for (const name of SUSTAIN_SETTINGS) {
      this.sustainSignal(name).value = profile[name];
      writeSwitch(this.deps.storage, name, profile[name]);
    }
  }

  pushPlaybackSettings(): void {
    const enabled = this.humanise.value;
    this.deps.send('set_tuning_variation_enabled', { enabled });
    this.deps.send('set_accent_enabled', { enabled });
    this.deps.send('set_gain_variation_enabled', { enabled });
    this.deps.send('set_volume', { volumeDb: this.volume.value });
  }
}
