// The MIDI map editor: note names, its rows and lists, the page drawn over a
// store (clearing and picking targets, presets, the 4 × 4 start, reset, close),
// and the settings menu's controller row as the MIDI side gives it.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LedState } from '../../src/free/lights/ledProtocol';
import { MidiMapEditor } from '../../src/free/midi/MidiMapEditor';
import { editorRows, GROUP_COLOURS, midiNoteName, PADS4_START_OPTIONS, presetOptions, TARGET_PICKERS } from '../../src/free/midi/midiMapEditorModel';
import { MidiMapStore } from '../../src/free/midi/midiMapStore';
import { midiMenuExtensions } from '../../src/free/midi/midiMenu';
import { presetMidiMap } from '../../src/free/midi/midiPresets';
import { pageStorage } from '../../src/free/store/pageStorage';
import { MemoryStorage } from '../support/memoryStorage';

afterEach(() => act(() => cleanup()));

function makeStore() {
  const backend = new MemoryStorage();
  const setLedProtocol = vi.fn();
  const store = new MidiMapStore({ storage: pageStorage(() => backend), setLedProtocol });
  return { store, backend, setLedProtocol };
}

describe('editor model', () => {
  it.each([
    [0, 'C-1'],
    [1, 'C♯-1'],
    [11, 'B-1'],
    [36, 'C2'],
    [60, 'C4'],
    [61, 'C♯4'],
    [70, 'A♯4'],
    [127, 'G9'],
  ])('note %i is %s', (note, name) => {
    expect(midiNoteName(note)).toBe(name);
  });

  it('lists the 4 × 4 starts whose sixteen notes fit, named with their number', () => {
    expect(PADS4_START_OPTIONS.length).toBe(113);
    expect(PADS4_START_OPTIONS[0]).toEqual({ value: 0, label: 'C-1 (0)' });
    expect(PADS4_START_OPTIONS[36]).toEqual({ value: 36, label: 'C2 (36)' });
    expect(PADS4_START_OPTIONS[112]).toEqual({ value: 112, label: 'E8 (112)' });
  });

  it('offers "custom" only while the map is custom', () => {
    const labels = (preset: Parameters<typeof presetOptions>[0]) => presetOptions(preset).map((o) => o.label);
    expect(labels('default')).toEqual(['keyboard (25+ keys)', 'launchpad', 'akai fire', 'apc key 25', 'lightpad block', 'push', '8x8 grid', '4x4 pads']);
    expect(labels('custom').at(-1)).toBe('custom');
    expect(labels('pads4')).not.toContain('custom');
  });

  it('has one picker per group, labelled as the editor labels targets', () => {
    expect(TARGET_PICKERS.map((p) => p.name)).toEqual(['chord pad', 'fn key', 'riff pad', 'melody']);
    expect(TARGET_PICKERS[3].options.slice(9, 13).map((o) => o.label)).toEqual(['mel -1', 'mel 0', 'bass +1', 'bass +2']);
    expect(TARGET_PICKERS[2].options.map((o) => o.label)).toEqual(['space bass', '← low', '↓ mid', '→ high', '↑ treble', 'enter full chord']);
  });

  it('gives one row per note from 127 down, coloured by group, with sharps marked', () => {
    const rows = editorRows(presetMidiMap('default'));
    expect(rows.map((r) => r.note)).toEqual(Array.from({ length: 128 }, (_, i) => 127 - i));
    const row = (note: number) => rows[127 - note];
    expect([60, 61, 66, 69, 20].map((n) => [row(n).name, row(n).sharp, row(n).target, row(n).label, row(n).colour])).toEqual([
      ['C4', false, 'left', '← low', GROUP_COLOURS.riff],
      ['C♯4', true, '6', 'chord 6', GROUP_COLOURS.chord],
      ['F♯4', true, '8', '8 shift', GROUP_COLOURS.fn],
      ['A4', false, 'M00', 'mel 0', GROUP_COLOURS.melody],
      ['G♯0', true, null, '', GROUP_COLOURS.none],
    ]);
  });
});

describe('the editor page', () => {
  const fnCell = (note: number) => screen.getByTestId(`free-midi-fn-${note}`);
  // the pickers are the page's drop-downs, their lists laid over the window
  const pick = (group: string, note: number, label: string) => {
    fireEvent.click(screen.getByTestId(`free-midi-pick-${group}-${note}`).querySelector('.dropdown-button')!);
    const option = [...document.querySelectorAll('.dropdown-backdrop [role="option"]')].find((o) => o.textContent === label);
    if (!option) throw new Error(`no option "${label}"`);
    act(() => void fireEvent.click(option));
  };
  const chooseFrom = (testId: string, label: string) => {
    fireEvent.click(screen.getByTestId(testId).querySelector('.dropdown-button')!);
    const option = [...document.querySelectorAll('.dropdown-backdrop [role="option"]')].find((o) => o.textContent === label);
    if (!option) throw new Error(`no option "${label}"`);
    act(() => void fireEvent.click(option));
  };

  it('clears a mapped note and maps an empty one through a group picker, saving each change', () => {
    const { store, backend } = makeStore();
    render(<MidiMapEditor store={store} onClose={() => undefined} />);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('midi device map');
    expect(screen.getAllByRole('row').length).toBe(129);
    expect(fnCell(61).textContent).toBe('×chord 6');
    const clear = screen.getByTestId('free-midi-clear-61');
    expect(clear.getAttribute('aria-label')).toBe('clear C♯4');

    act(() => void fireEvent.click(clear));
    expect(store.targetOf(61)).toBeUndefined();
    expect(store.preset.value).toBe('custom');
    expect(JSON.parse(backend.getItem('quiravo-free.midiMap')!)[61]).toBeUndefined();
    expect(screen.queryByTestId('free-midi-clear-61')).toBeNull();
    // no native list: each group's picker shows the group's name and no step arrows
    expect(fnCell(61).querySelectorAll('select')).toHaveLength(0);
    const pickers = [...fnCell(61).querySelectorAll('.dropdown')];
    expect(pickers.map((p) => [p.querySelector('.dropdown-button')!.textContent, p.querySelectorAll('.dropdown-step').length])).toEqual([
      ['chord pad', 0],
      ['fn key', 0],
      ['riff pad', 0],
      ['melody', 0],
    ]);

    pick('fn', 61, 'esc kill all');
    expect(store.targetOf(61)).toBe('esc');
    expect(JSON.parse(backend.getItem('quiravo-free.midiMap')!)[61]).toBe('esc');
    expect(fnCell(61).textContent).toBe('×esc kill all');
    pick('melody', 5, 'bass +3');
    expect([store.targetOf(5), fnCell(5).textContent]).toEqual(['B03', '×bass +3']);
  });

  it('chooses presets, shows the 4 × 4 start only for "4x4 pads", resets and closes', () => {
    const { store, backend, setLedProtocol } = makeStore();
    const onClose = vi.fn();
    render(<MidiMapEditor store={store} onClose={onClose} background="#292929" />);
    expect(screen.getByTestId('free-midi-map-editor').style.background).toBe('rgb(41, 41, 41)');
    const shown = (testId: string) => screen.getByTestId(testId).querySelector('.dropdown-button')!.textContent;
    expect(shown('free-midi-map-preset')).toBe('keyboard (25+ keys)');
    expect(screen.queryByTestId('free-midi-map-pads4-start')).toBeNull();

    chooseFrom('free-midi-map-preset', 'akai fire');
    expect([store.preset.value, store.targetOf(44), setLedProtocol.mock.calls]).toEqual(['fire', 'esc', [['fire']]]);
    expect(fnCell(44).textContent).toBe('×esc kill all');

    chooseFrom('free-midi-map-preset', '4x4 pads');
    expect(shown('free-midi-map-pads4-start')).toBe('C2 (36)');
    chooseFrom('free-midi-map-pads4-start', 'C3 (48)');
    expect([store.pads4Start.value, store.targetOf(48), store.targetOf(63), store.targetOf(36)]).toEqual([48, 'space', 'cmd0', undefined]);
    expect(backend.getItem('quiravo-free.midiMapPads4Start')).toBe('48');

    act(() => void fireEvent.click(screen.getByTestId('free-midi-clear-63')));
    expect(shown('free-midi-map-preset')).toBe('custom');
    expect(screen.queryByTestId('free-midi-map-pads4-start')).toBeNull();

    act(() => void fireEvent.click(screen.getByTestId('free-midi-map-reset')));
    expect([store.preset.value, store.pads4Start.value, store.targetOf(61), backend.data.size]).toEqual(['default', 36, '6', 0]);
    expect(shown('free-midi-map-preset')).toBe('keyboard (25+ keys)');

    const close = screen.getByTestId('free-midi-map-close');
    expect(close.getAttribute('aria-label')).toBe('close midi map');
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the menu\'s controller row', () => {
  it('links the LED protocol to the controller\'s map, flips direct play and draws the editor', () => {
    const backend = new MemoryStorage();
    const storage = pageStorage(() => backend);
    const leds = new LedState(storage);
    const store = new MidiMapStore({ storage, setLedProtocol: (id) => leds.setLedProtocol(id) });
    const rows = midiMenuExtensions(store, leds);

    expect(rows.ledProtocol!.options.map((o) => o.id)).toEqual(['off', 'launchpad', 'apc', 'fire', 'push', 'lumi', 'lightpad', 'note']);
    rows.ledProtocol!.choose('note');
    expect([rows.ledProtocol!.current.value, store.preset.value]).toEqual(['note', 'default']);
    rows.ledProtocol!.choose('fire');
    expect([rows.ledProtocol!.current.value, store.preset.value, store.targetOf(44)]).toEqual(['fire', 'fire', 'esc']);
    expect(backend.getItem('quiravo-free.lights')).toBe('fire');

    rows.directPlay!.toggle();
    expect([rows.directPlay!.on.value, backend.getItem('quiravo-free.midiDirect')]).toEqual([true, '1']);
    rows.directPlay!.toggle();
    expect([rows.directPlay!.on.value, backend.getItem('quiravo-free.midiDirect')]).toEqual([false, '0']);

    const Editor = rows.midiMapEditor!;
    render(<Editor onClose={() => undefined} />);
    expect(screen.getByTestId('free-midi-map-preset').querySelector('.dropdown-button')!.textContent).toBe('akai fire');
  });
});
