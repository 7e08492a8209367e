// The instrument menu's list: the library's instruments and the custom synth
// presets, ordered by the library's order files, shown flat with friendlier
// names when the library holds only factory instruments; and the search over it.
// A built-in list of the factory instruments stands in without the core, so the
// menu is never empty.

import type { Invoke, MenuMetadata } from '../../generated/commands';
import type { InstrumentInfo } from './instrumentInfo';
import { SYNTH_CUSTOM_PREFIX } from './instrumentInfo';
import { isObject } from '../../ipc/jsonShape';

export interface InstrumentMenuEntry {
  id: string;
  name: string;
  /** The library's category; "" for entries shown without a folder; "synth_custom" for presets. */
  category: string;
}

export const SYNTH_CUSTOM = 'synth_custom';
export const SYNTH_ROLE = 0;
export const SYNTH_TONE = 2;

const entry = (id: string, name: string, category: string): InstrumentMenuEntry => ({ id, name, category });

export const BUILT_IN_LIST: readonly InstrumentMenuEntry[] = [
  entry('piano.grd', '90s piano', 'pianos'),
  entry('upright2', 'dusty piano', 'pianos'),
  entry('piano.out', 'lo-fi piano', 'pianos'),
  entry('rockorgan2', 'rock organ', 'organs'),
  entry('tonewheel', 'tonewheel organ', 'organs'),
  entry('glock', 'glockenspiel', 'mallets'),
  entry('marimba', 'marimba', 'mallets'),
  entry('nervous_energy', 'nervous energy', 'synth_pluck'),
  entry('juno.pwpluck', 'pw pluck', 'synth_pluck'),
  entry('jx3p.dco', 'dco piano', 'synth_keys'),
  entry('juno.rich', 'rich', 'synth_keys'),
  entry('juno.openpad', 'open pad', 'synth_sustain'),
  entry('jx3p.simple', 'simple', 'synth_sustain'),
];

export const SYNTH_PRESET_NAMES = ['pluck 1', 'pad 1', 'mellow 1'] as const;

const preset = (name: string) => `${SYNTH_CUSTOM_PREFIX}${name}`;

/** Factory ids in menu order, with the names the flat menu shows. */
export const FACTORY_MENU: ReadonlyArray<readonly [string, string]> = [
  ['piano.grd', '90s piano'],
  ['upright2', 'dusty piano'],
  ['piano.out', 'lo-fi piano'],
  ['rockorgan2', 'rock organ'],
  ['tonewheel', 'tonewheel organ'],
  ['glock', 'glockenspiel'],
  ['marimba', 'marimba'],
  ['nervous_energy', 'nervous synth'],
  ['juno.pwpluck', 'pw pluck synth'],
  [preset('pluck 1'), 'custom pluck'],
  ['jx3p.dco', 'dco synth'],
  ['juno.rich', 'rich synth'],
  [preset('mellow 1'), 'mellow synth'],
  ['juno.openpad', 'open pad'],
  ['jx3p.simple', 'simple pad'],
  [preset('pad 1'), 'custom pad'],
];
const FACTORY_NAMES = new Map(FACTORY_MENU);

const FOLDER_NAMES: ReadonlyMap<string, string> = new Map([
  ['synth_pluck', 'synth: pluck'],
  ['synth_keys', 'synth: keys'],
  ['synth_sustain', 'synth: sustain'],
  ['synth_pad', 'synth: pad'],
  [SYNTH_CUSTOM, 'synth: custom'],
]);

export function folderName(category: string): string {
  return FOLDER_NAMES.get(category) ?? category;
}

export const FALLBACK_INSTRUMENTS = ['upright2', 'dusty_piano'] as const;

// ---- order files

/** The names an order file lists, in its order. */
export function parseOrderFile(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => {
      const comment = line.indexOf('//');
      return (comment >= 0 ? line.slice(0, comment) : line).trim();
    })
    .filter((line) => line !== '' && !line.startsWith('#'));
}

/** Listed names first in the file's order, then the others alphabetically. */
export function compareByOrder(order: readonly string[], a: string, b: string): number {
  const ia = order.indexOf(a);
  const ib = order.indexOf(b);
  if (ia >= 0 && ib >= 0) return ia - ib;
  if (ia >= 0) return -1;
  if (ib >= 0) return 1;
  return a.localeCompare(b);
}

export interface MenuOrder {
  /** Order files by their path without the leading "chords/" folder. */
  orderFiles: ReadonlyMap<string, string[]>;
  /** Instrument id → folder path parts (without "chords"). */
  paths: ReadonlyMap<string, string[]>;
}

const withoutChords = (path: string) => (path.startsWith('chords/') ? path.slice('chords/'.length) : path);

/** The usable parts of a menu metadata answer; anything else reads as no metadata. */
export function readMenuMetadata(answer: unknown): MenuOrder {
  const orderFiles = new Map<string, string[]>();
  const paths = new Map<string, string[]>();
  if (isObject(answer)) {
    const files = isObject(answer.orderFiles) ? answer.orderFiles : {};
    for (const [path, text] of Object.entries(files)) {
      if (typeof text === 'string') orderFiles.set(withoutChords(path), parseOrderFile(text));
    }
    const jsons = isObject(answer.instrumentJsons) ? answer.instrumentJsons : {};
    for (const [path, json] of Object.entries(jsons)) {
      if (!isObject(json) || typeof json.id !== 'string' || json.menuHidden === true) continue;
      const parts = withoutChords(path).split('/').filter((p) => p !== '');
      paths.set(json.id, parts);
    }
  }
  return { orderFiles, paths };
}

function sortKey(entry: InstrumentMenuEntry, category: string, order: MenuOrder): string[] {
  const parts = order.paths.get(entry.id);
  if (!parts || parts[0] !== category || parts.length < 3) return [entry.id];
  if ((category === 'bass' || category === 'melody') && parts.length >= 4) return [parts[1], parts[2]];
  return [parts[1]];
}

/** Groups by category, orders the groups and the entries within them by the order files. */
export function orderInstrumentList(entries: readonly InstrumentMenuEntry[], metadata: MenuMetadata | null | unknown): InstrumentMenuEntry[] {
  const order = readMenuMetadata(metadata);
  const groups = new Map<string, InstrumentMenuEntry[]>();
  for (const e of entries) {
    if (!groups.has(e.category)) groups.set(e.category, []);
    groups.get(e.category)!.push(e);
  }
  const top = order.orderFiles.get('_order.txt') ?? [];
  const categories = [...groups.keys()].filter((c) => c !== SYNTH_CUSTOM).sort((a, b) => compareByOrder(top, a, b));
  if (groups.has(SYNTH_CUSTOM)) {
    let at: number;
    const listed = top.indexOf(SYNTH_CUSTOM);
    if (listed >= 0) {
      at = categories.findIndex((c) => {
        const i = top.indexOf(c);
        return i < 0 || i > listed;
      });
    } else {
      const lastSynth = categories.reduce((found, c, i) => (c.startsWith('synth_') ? i : found), -1);
      at = lastSynth >= 0 ? lastSynth + 1 : categories.length;
    }
    categories.splice(at < 0 ? categories.length : at, 0, SYNTH_CUSTOM);
  }
  return categories.flatMap((category) => {
    const list = groups.get(category)!;
    if (category === SYNTH_CUSTOM) return list;
    const own = order.orderFiles.get(`${category}/_order.txt`) ?? [];
    const keyed = list.map((e) => ({ e, key: sortKey(e, category, order) }));
    // a stable sort keeps equal keys in list order
    keyed.sort((a, b) => {
      const first = compareByOrder(own, a.key[0], b.key[0]);
      if (first !== 0 || a.key.length < 2 || b.key.length < 2) return first;
      const sub = order.orderFiles.get(`${category}/${a.key[0]}/_order.txt`) ?? [];
      return compareByOrder(sub, a.key[1], b.key[1]);
    });
    return keyed.map((k) => k.e);
  });
}

/** A library of only factory instruments is shown flat, in factory order and names. */
export function factoryMenu(entries: readonly InstrumentMenuEntry[]): InstrumentMenuEntry[] {
  const library = entries.filter((e) => e.category !== SYNTH_CUSTOM);
  if (library.length === 0 || !library.every((e) => FACTORY_NAMES.has(e.id))) return [...entries];
  const present = new Set(entries.map((e) => e.id));
  const factory = FACTORY_MENU.filter(([id]) => present.has(id)).map(([id, name]) => entry(id, name, ''));
  return [...factory, ...entries.filter((e) => !FACTORY_NAMES.has(e.id))];
}

// ---- building the list

/** The instruments the menu shows (not hidden, with an id and a name) from `list_instruments`. */
export function libraryEntries(answer: unknown): InstrumentMenuEntry[] {
  if (!Array.isArray(answer)) return [];
  const entries: InstrumentMenuEntry[] = [];
  for (const item of answer) {
    if (!isObject(item) || !isObject(item.sidecar)) continue;
    const { id, name, menuHidden } = item.sidecar;
    if (menuHidden === true || typeof id !== 'string' || typeof name !== 'string') continue;
    entries.push(entry(id, name, typeof item.category === 'string' ? item.category : ''));
  }
  return entries;
}

function presetEntries(answer: unknown): InstrumentMenuEntry[] {
  if (!Array.isArray(answer)) return [];
  const names = new Set(answer.filter(isObject).map((p) => p.name));
  return SYNTH_PRESET_NAMES.filter((name) => names.has(name)).map((name) => entry(preset(name), name, SYNTH_CUSTOM));
}

async function attempt<T>(run: () => Promise<T>): Promise<T | null> {
  try {
    return await run();
  } catch {
    return null;
  }
}

/** The menu's list from the core, or the built-in list where the core gives none. */
export async function buildInstrumentList(invoke: Invoke | null, info: InstrumentInfo): Promise<InstrumentMenuEntry[]> {
  if (!invoke) return [...BUILT_IN_LIST];
  const listed = await attempt(() => invoke('list_instruments', {}));
  if (listed !== null) info.rememberInstruments(listed);
  const library = libraryEntries(listed);
  const presets = presetEntries(await attempt(() => invoke('list_synth_presets', { role: SYNTH_ROLE })));
  if (library.length === 0) return [...BUILT_IN_LIST, ...presets];
  const metadata = await attempt(() => invoke('get_menu_metadata', {}));
  return orderInstrumentList([...library, ...presets], metadata);
}

// ---- search

const normalise = (text: string) => text.toLowerCase().replace(/\s+/g, ' ').trim();

/** Entries holding every word of the query; names that begin with the whole query first. */
export function searchInstruments(entries: readonly InstrumentMenuEntry[], query: string): InstrumentMenuEntry[] {
  const q = normalise(query);
  const words = q === '' ? [] : q.split(' ');
  if (words.length === 0) return [];
  const matches = entries.filter((e) => {
    const name = normalise(e.name);
    const haystack = `${name} ${name.replace(/[_-]/g, ' ')}`;
    return words.every((w) => haystack.includes(w));
  });
  const starts = matches.filter((e) => normalise(e.name).startsWith(q));
  return [...starts, ...matches.filter((e) => !starts.includes(e))];
}

/** The entry `step` places from the current one, wrapping; the first when the current is not listed. */
export function steppedEntry(entries: readonly InstrumentMenuEntry[], current: string, step: number): InstrumentMenuEntry | null {
  if (entries.length === 0) return null;
  const at = entries.findIndex((e) => e.id === current);
  if (at < 0) return entries[0];
  return entries[(((at + step) % entries.length) + entries.length) % entries.length];
}
