// The instrument menu's list and loading: building the list from the core's
// answers (and the built-in list without them), ordering by order files,
// the flat factory menu, search, settling the stored instrument, and the load
// sequences with the memory question, refusals, the core's own confirmation
// event, synth presets, unknown tones, the overtaking race and the failure notice;
// the start instrument's tone kept for the next start and preloaded from it.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { InstrumentLoader, NOTICE_MS, formatBytes } from '../../src/free/instruments/instrumentLoading';
import {
  BUILT_IN_LIST,
  buildInstrumentList,
  factoryMenu,
  orderInstrumentList,
  parseOrderFile,
  searchInstruments,
  type InstrumentMenuEntry,
} from '../../src/free/instruments/instrumentList';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { preloadStartTone, readStartTone, START_TONE_KEY } from '../../src/free/instruments/startTone';
import { DEFAULT_INSTRUMENT } from '../../src/free/store/defaultInstrument';
import { pageStorage, type PageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

const e = (id: string, category: string, name = id): InstrumentMenuEntry => ({ id, name, category });
const ids = (list: readonly InstrumentMenuEntry[]) => list.map((x) => x.id);

type Script = Record<string, unknown | ((args: any) => unknown)>;

/** An invoke answering from a script (a value, a function of the arguments, or an Error to reject with). */
function mockInvoke(script: Script, log: Array<[string, unknown]>) {
  return (async (command: string, args: unknown) => {
    log.push([command, args]);
    const answer = script[command];
    const value = typeof answer === 'function' ? await (answer as (a: unknown) => unknown)(args) : answer;
    if (value instanceof Error) throw value;
    return value ?? null;
  }) as any;
}

const item = (id: string, category: string, tone: number, extra: Record<string, unknown> = {}) => ({
  category,
  tone,
  sidecar: { id, name: `${id} name`, ...extra },
});

describe('building the list', () => {
  it('without an invoke answers the built-in list', async () => {
    expect(await buildInstrumentList(null, new InstrumentInfo())).toEqual(BUILT_IN_LIST);
  });

  it('with no library instruments gives the built-in list and the known presets only', async () => {
    const log: Array<[string, unknown]> = [];
    const invoke = mockInvoke({ list_instruments: [], list_synth_presets: [{ name: 'pad 1' }, { name: 'other' }] }, log);
    const list = await buildInstrumentList(invoke, new InstrumentInfo());
    expect(ids(list)).toEqual([...ids(BUILT_IN_LIST), 'synth_custom:pad 1']);
    expect(list.at(-1)).toEqual(e('synth_custom:pad 1', 'synth_custom', 'pad 1'));
    expect(log.map(([c]) => c)).toEqual(['list_instruments', 'list_synth_presets']);
  });

  it('keeps listed items with a sidecar, a text id and name, not hidden; remembers their tones', async () => {
    const info = new InstrumentInfo();
    const answer = [
      item('a', 'pianos', 5),
      item('hidden', 'pianos', 6, { menuHidden: true }),
      { category: 'pianos', tone: 7, sidecar: { id: 'noname' } },
      { category: 'pianos', tone: 8 },
      { category: 3, tone: 9, sidecar: { id: 'b', name: 'b name' } },
    ];
    const invoke = mockInvoke({ list_instruments: answer, list_synth_presets: new Error('no synth'), get_menu_metadata: new Error('x') }, []);
    const list = await buildInstrumentList(invoke, info);
    expect(list).toEqual([e('b', '', 'b name'), e('a', 'pianos', 'a name')]);
    expect(await info.toneFor('a', null)).toBe(5);
  });
});

describe('ordering', () => {
  it('drops comments, blanks and # lines from order files', () => {
    expect(parseOrderFile('organs // first\n\n# note\n  pianos  \r\n//all\n')).toEqual(['organs', 'pianos']);
  });

  it.each([
    ['a top order file puts organs first', { '_order.txt': 'organs\npianos' }, ['organs', 'pianos', 'strings']],
    ['without order files folders are alphabetical', {}, ['organs', 'pianos', 'strings']],
    ['the "chords" folder is dropped from paths', { 'chords/_order.txt': 'strings' }, ['strings', 'organs', 'pianos']],
  ])('%s', (_name, orderFiles, categories) => {
    const list = orderInstrumentList([e('p', 'pianos'), e('s', 'strings'), e('o', 'organs')], { instrumentJsons: {}, orderFiles });
    expect(list.map((x) => x.category)).toEqual(categories);
  });

  it.each([
    ['not listed: right after the last synth_ category', {}, ['bass', 'strings', 'synth_keys', 'synth_pluck', 'synth_custom']],
    ['not listed, a category sorting after the synths: still right after them', { '_order.txt': 'bass\nsynth_keys\nsynth_pluck\nstrings' }, ['bass', 'synth_keys', 'synth_pluck', 'synth_custom', 'strings']],
    ['not listed and no synth_ category: at the end', null, null],
    ['listed: before the first later category', { '_order.txt': 'strings\nsynth_custom\nbass' }, ['strings', 'synth_custom', 'bass', 'synth_keys', 'synth_pluck']],
  ])('synth presets folder %s', (_name, orderFiles, expected) => {
    const cats = orderFiles === null ? ['bass', 'strings'] : ['bass', 'synth_keys', 'synth_pluck', 'strings'];
    const entries = [...cats.map((c) => e(`i-${c}`, c)), e('synth_custom:pad 1', 'synth_custom')];
    const list = orderInstrumentList(entries, orderFiles === null ? null : { instrumentJsons: {}, orderFiles });
    const shown = [...new Set(list.map((x) => x.category))];
    expect(shown).toEqual(expected ?? ['bass', 'strings', 'synth_custom']);
  });

  it('sorts within a category by folder order, and bass by sub-folder then folder', () => {
    const instrumentJsons = {
      'chords/pianos/grand/x.json': { id: 'g' },
      'chords/pianos/upright/x.json': { id: 'u' },
      'chords/pianos/x.json': { id: 'short' },
      'chords/bass/electric/fretless/x.json': { id: 'bf' },
      'chords/bass/electric/finger/x.json': { id: 'bn' },
      'chords/bass/acoustic/upright/x.json': { id: 'ba' },
      'chords/pianos/hidden/x.json': { id: 'h', menuHidden: true },
    };
    const orderFiles = {
      'chords/pianos/_order.txt': 'upright\ngrand',
      'chords/bass/_order.txt': 'electric\nacoustic',
      'chords/bass/electric/_order.txt': 'finger\nfretless',
    };
    const entries = ['g', 'short', 'u', 'h'].map((id) => e(id, 'pianos')).concat(['ba', 'bf', 'bn'].map((id) => e(id, 'bass')));
    expect(ids(orderInstrumentList(entries, { instrumentJsons, orderFiles }))).toEqual(['bn', 'bf', 'ba', 'u', 'g', 'h', 'short']);
  });

  it('treats an array or a missing answer as no metadata', () => {
    const entries = [e('z', 'b'), e('a', 'a')];
    expect(ids(orderInstrumentList(entries, []))).toEqual(['a', 'z']);
    expect(ids(orderInstrumentList(entries, 'nonsense'))).toEqual(['a', 'z']);
  });
});

describe('factory menu', () => {
  it.each([
    [
      'only factory instruments: flat, factory order and names',
      [e('nervous_energy', 'synth_pluck'), e('upright2', 'pianos'), e('synth_custom:pad 1', 'synth_custom'), e('synth_custom:zz', 'synth_custom')],
      [['upright2', 'dusty piano', ''], ['nervous_energy', 'nervous synth', ''], ['synth_custom:pad 1', 'custom pad', ''], ['synth_custom:zz', 'synth_custom:zz', 'synth_custom']],
    ],
    ['one library instrument: unchanged', [e('upright2', 'pianos'), e('mine', 'pianos')], [['upright2', 'upright2', 'pianos'], ['mine', 'mine', 'pianos']]],
    ['only presets: unchanged', [e('synth_custom:pad 1', 'synth_custom', 'pad 1')], [['synth_custom:pad 1', 'pad 1', 'synth_custom']]],
  ])('%s', (_name, entries, expected) => {
    expect(factoryMenu(entries).map((x) => [x.id, x.name, x.category])).toEqual(expected);
  });
});

describe('search', () => {
  const entries = [e('o', '', 'open pad'), e('p', '', 'pad 1'), e('d', '', 'dusty piano'), e('w', '', 'warm_pad-soft')];
  it.each([
    ['pad', ['p', 'o', 'w']],
    ['dusty pi', ['d']],
    ['  DUSTY   pi ', ['d']],
    ['warm pad', ['w']],
    ['pad soft', ['w']],
    ['   ', []],
    ['zzz', []],
  ])('"%s" finds %j', (query, expected) => {
    expect(ids(searchInstruments(entries, query))).toEqual(expected);
  });
});

interface LoaderRig {
  loader: InstrumentLoader;
  store: FreePlayStore;
  info: InstrumentInfo;
  log: Array<[string, unknown]>;
  panics: number;
  storage: PageStorage;
}

function loaderRig(script: Script, withInvoke = true): LoaderRig {
  const log: Array<[string, unknown]> = [];
  const info = new InstrumentInfo();
  const send = (command: string, args: unknown) => void log.push([`send ${command}`, args]);
  const backend = new MemoryStorage();
  const storage = pageStorage(() => backend);
  const store = new FreePlayStore({ storage, send, info });
  const invoke = mockInvoke(script, log);
  const rig: LoaderRig = {
    store,
    info,
    log,
    panics: 0,
    storage,
    loader: new InstrumentLoader({
      storage,
      store,
      info,
      send,
      invoke: () => (withInvoke ? invoke : null),
      panic: () => void (rig.panics += 1),
      closeMenu: () => undefined,
    }),
  };
  return rig;
}

const LIBRARY = [item('upright2', 'pianos', 11), item('big', 'strings', 12), item('small', 'organs', 13)];
const estimate = (needsConfirm: boolean) => ({ needsConfirm, bytesAfter: 3 << 30, availableRamBytes: 2 << 30 });
const flush = () => new Promise((ok) => setTimeout(ok, 0));
const commands = (log: Array<[string, unknown]>) => log.map(([c, a]) => (c === 'list_instruments' ? c : `${c} ${JSON.stringify(a)}`));

describe('loading', () => {
  it.each([
    ['no confirmation needed', estimate(false), null, ['estimate_instrument_ram {"tone":12}', 'send set_tone {"tone":12}', 'send warm_fret_layers {"tone":12,"slot":"main"}']],
    ['confirmed by the player', estimate(true), true, ['estimate_instrument_ram {"tone":12}', 'approve_instrument_ram {"tone":12}', 'send set_tone {"tone":12}', 'send warm_fret_layers {"tone":12,"slot":"main"}']],
    ['refused by the player', estimate(true), false, ['estimate_instrument_ram {"tone":12}']],
    ['estimate failed', new Error('no sample library'), null, ['estimate_instrument_ram {"tone":12}', 'send set_tone {"tone":12}', 'send warm_fret_layers {"tone":12,"slot":"main"}']],
  ])('%s', async (_name, answer, yes, expected) => {
    const r = loaderRig({ list_instruments: LIBRARY, estimate_instrument_ram: answer });
    r.info.rememberInstruments(LIBRARY);
    r.store.setInstrument('big');
    const done = r.loader.loadInstrument('big');
    await flush();
    const question = r.loader.ramQuestion.value;
    expect(question !== null).toBe(yes !== null);
    if (question) {
      expect(question).toMatchObject({ id: 'big', bytesAfter: 3 << 30, availableRamBytes: 2 << 30 });
      question.answer(yes!);
    }
    await done;
    expect(commands(r.log)).toEqual(expected);
    expect(r.loader.ramQuestion.value).toBeNull();
  });

  it('a refusal keeps the instrument the core plays selected', async () => {
    const r = loaderRig({ list_instruments: LIBRARY, estimate_instrument_ram: (a: { tone: number }) => estimate(a.tone === 12) });
    r.info.rememberInstruments(LIBRARY);
    await r.loader.loadInstrument('upright2');
    r.loader.chooseInstrument(e('big', 'strings'));
    await flush();
    expect(r.store.instrument.value).toBe('big');
    r.loader.ramQuestion.value!.answer(false);
    await flush();
    expect(r.store.instrument.value).toBe('upright2');
    expect(r.log.filter(([c]) => c === 'send set_tone')).toEqual([['send set_tone', { tone: 11 }]]);
  });

  it('an older choice waiting for its answer never overtakes a newer one', async () => {
    const r = loaderRig({ list_instruments: LIBRARY, estimate_instrument_ram: (a: { tone: number }) => estimate(a.tone === 12) });
    r.info.rememberInstruments(LIBRARY);
    r.loader.chooseInstrument(e('big', 'strings'));
    await flush();
    const older = r.loader.ramQuestion.value!;
    r.loader.chooseInstrument(e('small', 'organs'));
    await flush();
    older.answer(true);
    await flush();
    expect(r.store.instrument.value).toBe('small');
    expect(r.log.filter(([c]) => c === 'send set_tone' || c === 'approve_instrument_ram')).toEqual([['send set_tone', { tone: 13 }]]);
    expect(r.panics).toBe(2);
  });

  it('the core asking by event is answered by the player, then set_tone goes again', async () => {
    const r = loaderRig({ list_instruments: LIBRARY, estimate_instrument_ram: new Error('x') });
    r.info.rememberInstruments(LIBRARY);
    r.store.setInstrument('big');
    await r.loader.loadInstrument('big');
    const asked = r.loader.confirmByEvent({ tone: 12, ...estimate(true) } as never);
    await flush();
    r.loader.ramQuestion.value!.answer(true);
    await asked;
    expect(r.log.slice(-3).map(([c]) => c)).toEqual(['approve_instrument_ram', 'send set_tone', 'send warm_fret_layers']);
    // another tone's question is not the current instrument's
    await r.loader.confirmByEvent({ tone: 13, ...estimate(true) } as never);
    expect(r.loader.ramQuestion.value).toBeNull();
  });

  it.each([
    ['a synth preset switches to the synth tone and loads the preset', 'synth_custom:pad 1', ['send set_tone {"tone":2}', 'send load_synth_preset {"name":"pad 1","role":0}']],
    ['an unknown tone sends nothing but the list read', 'nowhere', ['list_instruments']],
  ])('%s', async (_name, id, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = loaderRig({ list_instruments: LIBRARY });
    r.store.setInstrument(id);
    await r.loader.loadInstrument(id);
    expect(commands(r.log)).toEqual(expected);
    if (id === 'nowhere') expect(warn).toHaveBeenCalledWith('[free-audio] no tone for instrument nowhere');
    warn.mockRestore();
  });

  it('does nothing without an invoke', async () => {
    const r = loaderRig({}, false);
    await r.loader.loadInstrument('upright2');
    expect(r.log).toEqual([]);
  });

  it('choosing the current instrument only closes the menu', () => {
    const r = loaderRig({});
    r.loader.chooseInstrument(e('upright2', 'pianos'));
    expect(r.panics).toBe(0);
    expect(r.log).toEqual([]);
  });

  it('steps through the menu with wrap-around, from the first when the current is not listed', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = loaderRig({});
    r.loader.menuList.value = [e('a', ''), e('b', ''), e('c', '')];
    r.loader.stepInstrument(1);
    expect(r.store.instrument.value).toBe('a');
    r.loader.stepInstrument(-1);
    expect(r.store.instrument.value).toBe('c');
    r.loader.stepInstrument(1);
    expect(r.store.instrument.value).toBe('a');
    vi.restoreAllMocks();
  });
});

describe('a load the core reports as failed', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('names the current instrument in a notice for a while; another tone is ignored', async () => {
    const r = loaderRig({ list_instruments: LIBRARY });
    r.info.rememberInstruments(LIBRARY);
    r.loader.menuList.value = [e('big', 'strings', 'big strings')];
    r.store.setInstrument('big');
    await r.loader.loadFailed({ tone: 11, found: 0 });
    expect(r.loader.notice.value).toBeNull();
    await r.loader.loadFailed({ tone: 12, found: 0 });
    expect(r.loader.notice.value).toBe('big strings could not be loaded (0 files found)');
    expect(r.store.instrument.value).toBe('big');
    vi.advanceTimersByTime(NOTICE_MS);
    expect(r.loader.notice.value).toBeNull();
  });
});

describe('events without their numbers', () => {
  it.each([
    ['instrument-ram-confirm', null],
    ['instrument-ram-confirm', {}],
    ['instrument-load-failed', null],
    ['instrument-load-failed', { found: 3 }],
  ])('%s with payload %o is logged and changes nothing', async (event, payload) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const r = loaderRig({ list_instruments: LIBRARY });
    r.info.rememberInstruments(LIBRARY);
    r.store.setInstrument('big');
    const handled = event === 'instrument-ram-confirm' ? r.loader.confirmByEvent(payload as never) : r.loader.loadFailed(payload as never);
    await expect(handled).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(`[free-audio] ${event} without a tone:`, payload);
    expect([r.loader.ramQuestion.value, r.loader.notice.value]).toEqual([null, null]);
    warn.mockRestore();
  });

  it.each([
    [0, '0 MB'],
    [3.4 * 1024 * 1024, '3 MB'],
    [1536 * 1024 * 1024, '1.5 GB'],
    [Number.NaN, 'an unknown amount'],
    [undefined, 'an unknown amount'],
    [null, 'an unknown amount'],
    [-1, 'an unknown amount'],
  ])('sizes read %s bytes as "%s"', (bytes, text) => {
    expect(formatBytes(bytes as number)).toBe(text);
  });
});

describe('settling at start', () => {
  it.each([
    ['stored instrument present', 'big', [e('big', 'strings'), e('upright2', 'pianos')], 'big', false],
    ['gone: upright2 first', 'gone', [e('dusty_piano', 'pianos'), e('upright2', 'pianos')], 'upright2', true],
    ['gone: then dusty_piano', 'gone', [e('x', 'a'), e('dusty_piano', 'pianos')], 'dusty_piano', true],
    ['gone: else the first entry', 'gone', [e('x', 'a'), e('y', 'b')], 'x', true],
    ['an empty list changes nothing', 'gone', [], 'gone', false],
  ])('%s', (_name, stored, list, expected, changed) => {
    const r = loaderRig({});
    r.store.setInstrument(stored);
    expect(r.loader.settleInstrument(list)).toBe(changed);
    expect(r.store.instrument.value).toBe(expected);
  });

  it('reads the list, settles and loads at audio start', async () => {
    const r = loaderRig({ list_instruments: LIBRARY, list_synth_presets: [], get_menu_metadata: {}, estimate_instrument_ram: estimate(false) });
    r.store.setInstrument('gone');
    await r.loader.startInstrument();
    expect(r.store.instrument.value).toBe('upright2');
    expect(r.log.filter(([c]) => c === 'send set_tone')).toEqual([['send set_tone', { tone: 11 }]]);
    expect(ids(r.loader.menuList.value)).toEqual(['small', 'upright2', 'big']);
  });
});

describe('the start tone kept for the next start', () => {
  const kept = (r: LoaderRig) => r.storage.read(START_TONE_KEY);
  /** A rig whose library answers the memory estimate with `answer`, its instruments' tones known. */
  const libraryRig = (answer: unknown): LoaderRig => {
    const r = loaderRig({ list_instruments: LIBRARY, estimate_instrument_ram: answer });
    r.info.rememberInstruments(LIBRARY);
    return r;
  };

  it.each([
    ['no memory question: kept', estimate(false), null, '{"id":"big","tone":12}'],
    ['confirmed by the player: not kept', estimate(true), true, null],
    ['estimate failed: not kept', new Error('no sample library'), null, null],
  ])('%s', async (_name, answer, yes, expected) => {
    const r = libraryRig(answer);
    r.storage.write(START_TONE_KEY, '{"id":"upright2","tone":11}');
    r.store.setInstrument('big');
    const done = r.loader.loadInstrument('big');
    await flush();
    r.loader.ramQuestion.value?.answer(yes!);
    await done;
    expect(kept(r)).toBe(expected);
  });

  it('a synth preset, or a load the core asked about by event, forgets the kept tone', async () => {
    const r = libraryRig(new Error('x'));
    r.storage.write(START_TONE_KEY, '{"id":"upright2","tone":11}');
    r.store.setInstrument('synth_custom:pad 1');
    await r.loader.loadInstrument('synth_custom:pad 1');
    expect(kept(r)).toBeNull();

    r.storage.write(START_TONE_KEY, '{"id":"big","tone":12}');
    r.store.setInstrument('big');
    const asked = r.loader.confirmByEvent({ tone: 12, ...estimate(true) } as never);
    await flush();
    r.loader.ramQuestion.value!.answer(true);
    await asked;
    expect(kept(r)).toBeNull();
  });

  it('a choice overtaken before its answer keeps nothing of its own', async () => {
    const r = libraryRig(estimate(false));
    r.store.setInstrument('big');
    const done = r.loader.loadInstrument('big');
    r.store.setInstrument('small');
    await done;
    expect(kept(r)).toBeNull();
  });

  it('the next start preloads what the last one kept', async () => {
    const r = libraryRig(estimate(false));
    r.store.setInstrument('small');
    await r.loader.loadInstrument('small');
    const calls: Array<[string, unknown]> = [];
    const tone = await preloadStartTone(r.storage, mockInvoke({ estimate_instrument_ram: estimate(false) }, calls));
    expect(tone).toBe(13);
    expect(calls).toEqual([
      ['estimate_instrument_ram', { tone: 13 }],
      ['preload_instrument', { tone: 13, depth: 1 }],
    ]);
  });

  it.each([
    ['another instrument chosen since', 'big', '{"id":"small","tone":13}', estimate(false), []],
    ['now needs the memory question', 'small', '{"id":"small","tone":13}', estimate(true), ['estimate_instrument_ram']],
    ['the estimate fails', 'small', '{"id":"small","tone":13}', new Error('x'), ['estimate_instrument_ram']],
    ['no estimate', 'small', '{"id":"small","tone":13}', null, ['estimate_instrument_ram']],
    ['not JSON', 'small', '{"id":"small",', estimate(false), []],
    ['a tone beyond the wire range', 'small', '{"id":"small","tone":65536}', estimate(false), []],
    ['a fractional tone', 'small', '{"id":"small","tone":1.5}', estimate(false), []],
    ['null', 'small', 'null', estimate(false), []],
  ])('preloads nothing when %s', async (_name, instrument, text, answer, expected) => {
    const backend = new MemoryStorage();
    backend.setItem('quiravo-free.instrument', instrument);
    backend.setItem(`quiravo-free.${START_TONE_KEY}`, text);
    const calls: Array<[string, unknown]> = [];
    expect(await preloadStartTone(pageStorage(() => backend), mockInvoke({ estimate_instrument_ram: answer }, calls))).toBeNull();
    expect(calls.map(([c]) => c)).toEqual(expected);
  });

  it.each([
    ['the list agrees: loaded once, before the list is read', 'small', 13, ['estimate_instrument_ram {"tone":13}', 'send set_tone {"tone":13}', 'send warm_fret_layers {"tone":13,"slot":"main"}', 'list_instruments']],
    ['the list knows it by another tone: loaded again by that one', 'small', 40, ['estimate_instrument_ram {"tone":40}', 'send set_tone {"tone":40}', 'send warm_fret_layers {"tone":40,"slot":"main"}', 'list_instruments', 'estimate_instrument_ram {"tone":13}', 'send set_tone {"tone":13}', 'send warm_fret_layers {"tone":13,"slot":"main"}']],
    ['gone from the list: the fallback is loaded', 'gone', 41, ['estimate_instrument_ram {"tone":41}', 'send set_tone {"tone":41}', 'send warm_fret_layers {"tone":41,"slot":"main"}', 'list_instruments', 'estimate_instrument_ram {"tone":11}', 'send set_tone {"tone":11}', 'send warm_fret_layers {"tone":11,"slot":"main"}']],
  ])('at audio start with a kept tone, %s', async (_name, instrument, tone, expected) => {
    const r = loaderRig({ list_instruments: LIBRARY, list_synth_presets: [], get_menu_metadata: {}, estimate_instrument_ram: estimate(false) });
    r.store.setInstrument(instrument);
    r.storage.write(START_TONE_KEY, JSON.stringify({ id: instrument, tone }));
    await r.loader.startInstrument();
    const sent = commands(r.log).filter((c) => !c.startsWith('list_synth_presets') && !c.startsWith('get_menu_metadata'));
    expect(sent).toEqual(expected);
  });

  it('without a stored instrument, reads the tone kept for the instrument a page starts with', () => {
    const backend = new MemoryStorage();
    const storage = pageStorage(() => backend);
    storage.write(START_TONE_KEY, '{"id":"small","tone":13}');
    expect(readStartTone(storage)).toBeNull();
    storage.write(START_TONE_KEY, `{"id":"${DEFAULT_INSTRUMENT}","tone":26}`);
    expect(readStartTone(storage)).toEqual({ id: DEFAULT_INSTRUMENT, tone: 26 });
    expect(new FreePlayStore({ storage, send: () => undefined, info: new InstrumentInfo() }).instrument.value).toBe(DEFAULT_INSTRUMENT);
  });
});
