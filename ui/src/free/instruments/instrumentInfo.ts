// What the page knows about instruments beyond their ids.
//
// A small cache, refilled from every `list_instruments` answer, plus a built-in
// table of the factory instruments so that the answers make sense before the
// library has been read. One instance serves the page; tests make their own.

import type { Invoke } from '../../generated/commands';
import { isNumber, isObject } from '../../ipc/jsonShape';

export type SustainClass =
  | 'piano'
  | 'epiano'
  | 'mallet'
  | 'organ'
  | 'guitar'
  | 'strings'
  | 'synthKeys'
  | 'synthSustain'
  | 'synthPad'
  | 'pluck'
  | 'unknown';

export type ReleaseClass = 'cut' | 'guitar' | 'release';

/** The four sustain settings, in the order the profile table gives them. */
export interface SustainProfile {
  chordSustain: boolean;
  melodySustain: boolean;
  melodyMono: boolean;
  holdKillsSustain: boolean;
}

export const SYNTH_CUSTOM_PREFIX = 'synth_custom:';
export const DEFAULT_MIN_HOLD_MS = 100;

/** Factory instruments and the category the library would report (without "chords/"). */
export const BUILT_IN_CATEGORIES: ReadonlyMap<string, string> = new Map([
  ['jx3p.dco', 'synth_keys'],
  ['juno.rich', 'synth_keys'],
  ['nervous_energy', 'synth_pluck'],
  ['juno.pwpluck', 'synth_pluck'],
  ['juno.openpad', 'synth_sustain'],
  ['jx3p.simple', 'synth_sustain'],
  ['pluck_1', 'synth_custom'],
  ['pad_1', 'synth_custom'],
  ['mellow_1', 'synth_custom'],
  ['piano.grd', 'pianos'],
  ['90s_piano', 'pianos'],
  ['upright2', 'pianos'],
  ['piano.out', 'pianos'],
  ['piano', 'pianos'],
  ['dusty_piano', 'pianos'],
  ['rockorgan2', 'organs'],
  ['tonewheel', 'organs'],
  ['glock', 'mallets'],
  ['kalimba', 'mallets'],
  ['marimba', 'mallets'],
]);

const ON_ON_OFF_OFF = [true, true, false, false] as const;
const ALL_ON = [true, true, true, true] as const;

const PROFILE_ROWS: ReadonlyMap<SustainClass, readonly [boolean, boolean, boolean, boolean]> = new Map<
  SustainClass,
  readonly [boolean, boolean, boolean, boolean]
>([
  ['piano', ON_ON_OFF_OFF],
  ['epiano', ON_ON_OFF_OFF],
  ['mallet', ON_ON_OFF_OFF],
  ['organ', ALL_ON],
  ['guitar', ALL_ON],
  ['strings', ALL_ON],
  ['synthKeys', ON_ON_OFF_OFF],
  ['synthSustain', ALL_ON],
  ['synthPad', ALL_ON],
  ['pluck', ON_ON_OFF_OFF],
  ['unknown', [true, true, true, false]],
]);

const CATEGORY_CLASS: ReadonlyMap<string, SustainClass> = new Map<string, SustainClass>([
  ['pianos', 'piano'],
  ['e-piano', 'epiano'],
  ['electric_pianos', 'epiano'],
  ['mallets', 'mallet'],
  ['mallet', 'mallet'],
  ['organs', 'organ'],
  ['guitars', 'guitar'],
  ['orch', 'strings'],
  ['string', 'strings'],
  ['strings', 'strings'],
  ['synth_keys', 'synthKeys'],
  ['synth_sustain', 'synthSustain'],
  ['synth_pad', 'synthPad'],
  ['synth_pluck', 'pluck'],
]);

const TYPE_CLASS: ReadonlyMap<string, SustainClass> = new Map<string, SustainClass>([
  ['piano', 'piano'],
  ['epiano', 'epiano'],
  ['mallet', 'mallet'],
  ['organ', 'organ'],
  ['guitar', 'guitar'],
  ['strings', 'strings'],
  ['strings_section', 'strings'],
]);

interface CachedInfo {
  type?: string;
  category?: string;
  low?: number;
  high?: number;
}

/** A `list_instruments` entry's tone: its own `tone`, else its sidecar's `coreTone`. */
export function listedTone(entry: Record<string, unknown>, sidecar: Record<string, unknown>): number | undefined {
  return isNumber(entry.tone) ? entry.tone : isNumber(sidecar.coreTone) ? sidecar.coreTone : undefined;
}

function holdValue(value: unknown): number | undefined {
  return isNumber(value) && value >= 0 ? value : undefined;
}

function withoutChordsPrefix(category: string): string {
  return category.startsWith('chords/') ? category.slice('chords/'.length) : category;
}

function qualifiesHighRegister(sidecar: Record<string, unknown>): boolean {
  const voicing = sidecar.voicing;
  if (!isObject(voicing)) return false;
  const spread = voicing.spreadDefault;
  return isObject(spread) && isNumber(spread.low) && spread.low >= 50;
}

/** The name of a custom synth preset id ("synth_custom:" + name), or null. */
export function synthPresetName(id: string): string | null {
  if (!id.startsWith(SYNTH_CUSTOM_PREFIX)) return null;
  const name = id.slice(SYNTH_CUSTOM_PREFIX.length);
  return name === '' ? null : name;
}

export function isFactoryInstrument(id: string): boolean {
  return BUILT_IN_CATEGORIES.has(id) || id.startsWith(SYNTH_CUSTOM_PREFIX);
}

export function profileOfClass(cls: SustainClass): SustainProfile {
  const row = PROFILE_ROWS.get(cls) ?? PROFILE_ROWS.get('unknown')!;
  return { chordSustain: row[0], melodySustain: row[1], melodyMono: row[2], holdKillsSustain: row[3] };
}

export class InstrumentInfo {
  private readonly cache = new Map<string, CachedInfo>();
  private readonly tones = new Map<string, number>();
  private readonly highRegister = new Set<string>();

  /** Takes a `list_instruments` answer; anything but an array is ignored. */
  rememberInstruments(list: unknown): void {
    if (!Array.isArray(list)) return;
    const seen = new Map<string, boolean>();
    for (const entry of list) {
      if (!isObject(entry) || !isObject(entry.sidecar)) continue;
      const sidecar = entry.sidecar;
      const id = sidecar.id;
      if (typeof id !== 'string') continue;
      const behavior = isObject(sidecar.behavior) ? sidecar.behavior : {};
      this.cache.set(id, {
        type: typeof sidecar.type === 'string' ? sidecar.type : undefined,
        category: typeof entry.category === 'string' ? entry.category : undefined,
        low: holdValue(behavior.minHoldMsLow),
        high: holdValue(behavior.minHoldMsHigh),
      });
      const tone = listedTone(entry, sidecar);
      if (tone !== undefined) this.tones.set(id, tone);
      seen.set(id, qualifiesHighRegister(sidecar));
    }
    for (const [id, high] of seen) {
      if (high) this.highRegister.add(id);
      else this.highRegister.delete(id);
    }
  }

  /** The tone number for an id; reads the list once more when it is not known yet. */
  async toneFor(id: string, invoke: Invoke | null): Promise<number | null> {
    const known = this.tones.get(id);
    if (known !== undefined) return known;
    if (invoke) {
      try {
        this.rememberInstruments(await invoke('list_instruments', {}));
      } catch {
        // a failed read leaves the map as it was
      }
    }
    return this.tones.get(id) ?? null;
  }

  minHoldFor(id: string): [number, number] {
    const info = this.cache.get(id);
    return [info?.low ?? DEFAULT_MIN_HOLD_MS, info?.high ?? DEFAULT_MIN_HOLD_MS];
  }

  isHighRegister(id: string): boolean {
    return this.highRegister.has(id);
  }

  sustainClass(id: string, category?: string | null): SustainClass {
    const cached = this.cache.get(id);
    if (cached?.type === 'mallet') return 'mallet';
    let found = BUILT_IN_CATEGORIES.get(id);
    if (found === undefined && id.startsWith(SYNTH_CUSTOM_PREFIX)) found = 'synth_custom';
    // An empty category names nothing (the factory menu shows entries with ""),
    // so it must not hide what the library told us.
    if (found === undefined && category) found = category;
    if (found === undefined) found = cached?.category ?? '';
    const cat = withoutChordsPrefix(found);
    if (cat === 'synth_custom') {
      const lower = id.toLowerCase();
      if (lower.includes('pluck')) return 'pluck';
      if (lower.includes('pad')) return 'synthPad';
      return 'synthSustain';
    }
    return CATEGORY_CLASS.get(cat) ?? (cached?.type !== undefined ? TYPE_CLASS.get(cached.type) : undefined) ?? 'unknown';
  }

  sustainProfile(id: string, category?: string | null): SustainProfile {
    return profileOfClass(this.sustainClass(id, category));
  }

  releaseClass(id: string): ReleaseClass {
    if (synthPresetName(id) !== null) return 'cut';
    const cached = this.cache.get(id);
    const cat = withoutChordsPrefix(cached?.category ?? BUILT_IN_CATEGORIES.get(id) ?? '');
    const type = cached?.type;
    if (type === 'synth' || cat.startsWith('synth_')) return 'cut';
    if (type === 'harp') return 'release';
    if (type === 'guitar' || cat === 'guitars') return 'guitar';
    return 'release';
  }
}

/** The page's one instance. */
export const instrumentInfo = new InstrumentInfo();
