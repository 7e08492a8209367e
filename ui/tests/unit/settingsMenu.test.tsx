// The settings menu: short port names, option order and filters, the values the
// device rows show, dimming of the sustain toggles, the Escape order, the menu
// drawn with the mock shell, the application menu's items and the page start.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { PAGE_START_ORDER, startPage, type PageStartSteps } from '../../src/free/boot/pageStart';
import { BugReport } from '../../src/free/bugReport/bugReport';
import { BugReportDialog } from '../../src/free/bugReport/BugReportDialog';
import { installEscapeCloser } from '../../src/free/components/escapeCloser';
import { creditsOpen, dawSetupOpen, fxPanelOpen, menuOpen, menuPageOpen, midiMapEditorOpen } from '../../src/free/components/pageLayers';
import { InstrumentInfo } from '../../src/free/instruments/instrumentInfo';
import { handleAppMenu, listenAppMenu } from '../../src/free/settings/appMenu';
import { DeviceSettingsStore } from '../../src/free/settings/deviceSettings';
import { menuExtensions } from '../../src/free/settings/menuExtensions';
import { escapeInMenu, menuZoom, SettingsMenuModel } from '../../src/free/settings/menuModel';
import {
  audioOutValue,
  deviceRows,
  dimmedToggles,
  isControllerPort,
  midiInOptions,
  midiOutOptions,
  midiOutValue,
  shortPortName,
} from '../../src/free/settings/menuOptions';
import { SettingsMenu } from '../../src/free/settings/SettingsMenu';
import { FreePlayStore } from '../../src/free/store/freePlayStore';
import { pageStorage } from '../../src/free/store/pageStorage';
import { currentTheme } from '../../src/free/theme/themes';
import type { Invoke } from '../../src/generated/commands';
import { installMockShell } from '../mock/mockShell.js';
import { MemoryStorage } from '../support/memoryStorage';

beforeAll(() => installEscapeCloser(window));
afterEach(() => {
  act(() => cleanup());
  menuOpen.value = false;
  fxPanelOpen.value = false;
  vi.restoreAllMocks();
});

const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

describe('short port names', () => {
  it.each([
    ['Launchpad Mini MK3 LPMiniMK3 DAW Out', 'Launchpad Mini MK3'],
    ['Launchpad Mini MK3 LPMiniMK3 MIDI In', 'Launchpad Mini MK3'],
    ['Midi Through Port-0', 'Midi Through Port-0'],
    ['MIDI In', 'MIDI In'],
    ['  Arturia KeyStep 37 midi out ', 'Arturia KeyStep 37'],
    ['Push 2 Live Port', 'Push 2 Live Port'],
    // a bracketed last word stays even when it repeats the others
    ['Akai APC (AkaiAPC)', 'Akai APC (AkaiAPC)'],
    // only one other word repeated: not enough
    ['Studio Keys StudioXL', 'Studio Keys StudioXL'],
    ['Nano Kontrol NanoKontrol', 'Nano Kontrol'],
  ])('%s gives %s', (name, expected) => {
    expect(shortPortName(name)).toBe(expected);
  });

  it('gives back the name when nothing is left', () => {
    expect(shortPortName('   ')).toBe('   ');
  });
});

describe('controller ports', () => {
  it.each([
    ['Launchpad X LPX DAW Out', true],
    ['APC40 mkII Control', true],
    ['APC Key 25 mk2 Keys', true],
    ['APC mini', false],
    ['Ableton Push 2 Live Port', true],
    ['Ableton Push 2 User Port', true],
    ['Push Control Surface', false],
    ['IAC Bus 1', false],
  ])('%s: %s', (name, expected) => {
    expect(isControllerPort(name)).toBe(expected);
  });
});

describe('device options', () => {
  it('lists real inputs that are not virtual, then the virtual ones, product ports first', () => {
    const options = midiInOptions({ real: ['Keys', 'Quiravo In', 'IAC Bus 1'], virtual: ['IAC Bus 1', 'quiravo loop'] });
    expect(options.map((o) => [o.value, o.label])).toEqual([
      ['', 'in: all real ports'],
      ['Quiravo In', 'in: Quiravo In'],
      ['quiravo loop', 'in: quiravo loop (virtual)'],
      ['Keys', 'in: Keys'],
      ['IAC Bus 1', 'in: IAC Bus 1 (virtual)'],
    ]);
  });

  it('leaves controller ports out of the outputs and shortens the names', () => {
    const options = midiOutOptions(['Launchpad X LPX DAW Out', 'Synth MIDI Out', 'Quiravo Loop', 'Push 2 Live Port']);
    expect(options.map((o) => [o.value, o.label])).toEqual([
      ['', 'out: all ports'],
      ['Quiravo Loop', 'out: Quiravo Loop'],
      ['Synth MIDI Out', 'out: Synth'],
    ]);
  });

  it.each([
    ['the stored port when listed', 'Synth', ['Synth', 'Quiravo Loop'], 'Synth'],
    ['all ports when stored so', '', ['Quiravo Loop'], ''],
    ['the product port when none is stored', null, ['Synth', 'Quiravo Loop'], 'Quiravo Loop'],
    ['all ports when none is stored and no product port', null, ['Synth'], ''],
    ['a stored controller port is not shown', 'Launchpad X', ['Launchpad X', 'Synth'], ''],
  ])('the output row shows %s', (_, stored, outputs, expected) => {
    expect(midiOutValue(midiOutOptions(outputs), stored)).toBe(expected);
  });

  it('shows the current audio device, else the stored one, else the system default', () => {
    expect([audioOutValue('USB', 'Speakers'), audioOutValue(null, 'Speakers'), audioOutValue(null, null)]).toEqual(['USB', 'Speakers', '']);
    const rows = deviceRows(
      { audioOut: null, midiIn: 'Gone', midiOut: null, midiOutChannel: 7 },
      { audioOutputs: ['Speakers', ''], currentAudio: null, midiInputs: { real: ['Keys'], virtual: [] }, midiOutputs: [] },
    );
    expect(rows.audioOut.map((o) => o.label)).toEqual(['system default', 'Speakers']);
    expect([rows.audioOutValue, rows.midiInValue, rows.midiOutValue, rows.channel]).toEqual(['', '', '', 7]);
  });
});

describe('dimming of the sustain toggles', () => {
  const none = { chordSustain: false, melodySustain: false, melodyMono: false, holdKillsSustain: false };
  it.each([
    ['auto on, nothing changed by hand', true, none, true, true, [true, true, true, true]],
    ['auto on, chord sustain changed by hand', true, { ...none, chordSustain: true }, true, true, [false, true, true, true]],
    ['auto on, hold-kills changed by hand', true, { ...none, holdKillsSustain: true }, true, false, [true, true, true, false]],
    ['auto off', false, none, true, false, [false, false, false, false]],
    ['auto off, neither sustain on', false, none, false, false, [false, false, false, true]],
    ['auto on, hold-kills changed, neither sustain on', true, { ...none, holdKillsSustain: true }, false, false, [true, true, true, true]],
  ])('%s', (_, auto, autoOverride, chordSustain, melodySustain, expected) => {
    const dim = dimmedToggles({ auto, autoOverride, chordSustain, melodySustain });
    expect([dim.chordSustain, dim.melodySustain, dim.melodyMono, dim.holdKillsSustain]).toEqual(expected);
  });

  it.each([
    [0, 1],
    [-2, 1],
    [Number.NaN, 1],
    [0.3, 0.6],
    [0.8, 0.8],
    [1.4, 1.4],
  ])('a page scale of %s zooms the menu by %s', (scale, zoom) => {
    expect(menuZoom(scale)).toBe(zoom);
  });
});

describe('Escape inside the menu', () => {
  it('closes the credits, then the map editor, then the guide, then the menu', () => {
    menuOpen.value = true;
    creditsOpen.value = true;
    midiMapEditorOpen.value = true;
    dawSetupOpen.value = true;
    const seen: boolean[][] = [];
    for (let i = 0; i < 4; i++) {
      escapeInMenu();
      seen.push([creditsOpen.value, midiMapEditorOpen.value, dawSetupOpen.value, menuOpen.value]);
    }
    expect(seen).toEqual([
      [false, true, true, true],
      [false, false, true, true],
      [false, false, false, true],
      [false, false, false, false],
    ]);
  });

  it('counts the map editor and the guide as settings pages, and closing the menu closes them', () => {
    menuOpen.value = true;
    dawSetupOpen.value = true;
    expect(menuPageOpen.value).toBe(true);
    menuOpen.value = false;
    expect([dawSetupOpen.value, menuPageOpen.value]).toEqual([false, false]);
  });
});

/** The menu and the bug-report dialog drawn with the mock shell's call function. */
function drawMenu(script: Record<string, { result: unknown } | { error: unknown }> = {}, shell = true, reportInvoke?: Invoke) {
  const scope: Record<string, unknown> = {};
  const mock = installMockShell(scope, script);
  const bridge = scope.__QUIRAVO__ as { invoke: (command: string, args: object) => Promise<unknown> };
  const invoke = ((command: string, args?: object) => bridge.invoke(command, args ?? {})) as Invoke;
  const memory = new MemoryStorage();
  const storage = pageStorage(() => memory);
  const devices = new DeviceSettingsStore({ storage, invoke: () => (shell ? invoke : null) });
  const model = new SettingsMenuModel({ devices, insideShell: () => shell });
  const store = new FreePlayStore({ storage, send: () => undefined, info: new InstrumentInfo() });
  const report = new BugReport({ invoke: () => reportInvoke ?? invoke, random: (bytes) => bytes.fill(1) });
  render(
    <>
      <SettingsMenu model={model} store={store} storage={storage} shell={shell} report={report} />
      <BugReportDialog report={report} />
    </>,
  );
  return { mock, memory, store, report, model };
}

const sentArgs = (mock: ReturnType<typeof installMockShell>, command: string) => mock.calls.filter((c) => c.command === command).map((c) => c.args);

describe('the menu on screen', () => {
  beforeEach(() => {
    currentTheme.value = 0;
  });

  it('reads the four device lists on opening and sends the chosen output device', async () => {
    const { mock } = drawMenu({ list_output_devices: { result: ['Speakers', 'USB'] }, get_output_device: { result: 'USB' } });
    act(() => void (menuOpen.value = true));
    await vi.waitFor(() => expect(screen.getByTestId('free-audio-out').textContent).toContain('USB'));
    const asked = mock.calls.map((c) => c.command);
    for (const name of ['list_output_devices', 'get_output_device', 'refresh_midi_input', 'get_midi_input_ports', 'get_midi_virtual_input_ports', 'refresh_midi_ports', 'get_midi_ports']) {
      expect(asked).toContain(name);
    }
    expect(screen.queryByTestId('free-audio-restart')).toBeNull();
    fireEvent.click(screen.getByTestId('free-audio-out').querySelector('.dropdown-button')!);
    fireEvent.click(screen.getByRole('option', { name: 'system default' }));
    await vi.waitFor(() => expect(sentArgs(mock, 'set_output_device')).toEqual([{ name: null }]));
    expect(screen.getByTestId('free-audio-restart').textContent).toBe('restart to apply');
  });

  it('outside the shell shows the browser row instead of the device rows', () => {
    drawMenu({}, false);
    act(() => void (menuOpen.value = true));
    expect(screen.getByTestId('free-audio-midi-browser').textContent).toBe('not available in the browser');
    expect(screen.queryByTestId('free-audio-out')).toBeNull();
    expect(screen.queryByTestId('free-midi-in')).toBeNull();
    fireEvent.click(screen.getByTestId('free-output-fx'));
    expect([menuOpen.value, fxPanelOpen.value]).toEqual([false, true]);
  });

  it('draws the rows of other parts disabled until their owners provide them', () => {
    drawMenu();
    act(() => void (menuOpen.value = true));
    expect((screen.getByTestId('free-midi-map-edit') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('free-midi-direct') as HTMLInputElement).disabled).toBe(true);
    const Editor = (props: { onClose: () => void }) => (
      <button type="button" data-testid="editor-close" onClick={props.onClose}>
        editor
      </button>
    );
    act(() => void (menuExtensions.value = { ...menuExtensions.value, midiMapEditor: Editor }));
    fireEvent.click(screen.getByTestId('free-midi-map-edit'));
    expect([screen.getByTestId('editor-close') !== null, menuPageOpen.value]).toEqual([true, true]);
    escape();
    expect([screen.queryByTestId('editor-close'), menuOpen.value]).toEqual([null, true]);
    act(() => void (menuExtensions.value = { ...menuExtensions.value, midiMapEditor: null }));
  });

  it('opens the credits and the guide; the guide counts as a settings page; closing the menu closes them', () => {
    drawMenu();
    act(() => void (menuOpen.value = true));
    fireEvent.click(screen.getByTestId('free-menu-credits'));
    expect(creditsOpen.value).toBe(true);
    fireEvent.click(screen.getByTestId('free-daw-setup'));
    expect([dawSetupOpen.value, menuPageOpen.value]).toEqual([true, true]);
    act(() => void (menuOpen.value = false));
    expect([creditsOpen.value, dawSetupOpen.value, menuPageOpen.value]).toEqual([false, false, false]);
  });

  it('Escape: nothing while the report is sending, then the failed dialog, then the menu', async () => {
    // the send answers only when the test says so
    let fail: (reason: string) => void = () => undefined;
    const pending = (() => new Promise((_, reject) => (fail = reject))) as unknown as Invoke;
    const { report } = drawMenu({}, true, pending);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    act(() => void (menuOpen.value = true));
    fireEvent.click(screen.getByTestId('free-menu-bug-report'));
    fireEvent.input(screen.getByTestId('bug-report-message'), { target: { value: 'it froze' } });
    fireEvent.click(screen.getByTestId('bug-report-send'));
    expect(report.phase.value).toBe('sending');
    escape();
    expect([report.open.value, menuOpen.value]).toEqual([true, true]);
    await act(async () => fail('offline'));
    await vi.waitFor(() => expect(screen.getByTestId('bug-report-failed')).toBeTruthy());
    escape();
    expect([report.open.value, menuOpen.value]).toEqual([false, true]);
    escape();
    expect(menuOpen.value).toBe(false);
  });

  it('Escape closes the dialog first even when the menu opened after it', () => {
    const { report } = drawMenu();
    act(() => report.openDialog());
    act(() => void (menuOpen.value = true));
    escape();
    expect([report.open.value, menuOpen.value]).toEqual([false, true]);
    escape();
    expect(menuOpen.value).toBe(false);
  });

  it('switching auto-set on takes the instrument profile and dims; a hand change undims', () => {
    const { store } = drawMenu();
    act(() => {
      store.auto.value = false;
      menuOpen.value = true;
    });
    const dimmed = () =>
      ['free-menu-chord-sustain', 'free-menu-melody-sustain', 'free-menu-melody-mono', 'free-menu-hold-kills-sustain'].map(
        (id) => screen.getByTestId(id).closest('label')!.classList.contains('dimmed'),
      );
    expect(dimmed().slice(0, 3)).toEqual([false, false, false]);
    fireEvent.click(screen.getByTestId('free-menu-auto'));
    expect(store.auto.value).toBe(true);
    expect(dimmed()).toEqual([true, true, true, true]);
    fireEvent.click(screen.getByTestId('free-menu-chord-sustain'));
    expect(dimmed()).toEqual([false, true, true, true]);
    expect(store.autoOverride.value.chordSustain).toBe(true);
  });
});

describe('the application menu', () => {
  it.each([
    ['preferences', [1, 0]],
    ['bug_report', [0, 1]],
    ['about', [0, 0]],
    ['check_updates', [0, 0]],
    ['save_preset', [0, 0]],
    ['load_preset', [0, 0]],
    ['something else', [0, 0]],
  ])('"%s"', (item, expected) => {
    const counts = [0, 0];
    handleAppMenu(item, { openSettingsMenu: () => counts[0]++, openBugReport: () => counts[1]++ });
    expect(counts).toEqual(expected);
  });

  it('answers the event and writes a failed subscription', async () => {
    const scope: Record<string, unknown> = {};
    const mock = installMockShell(scope);
    const opened: string[] = [];
    await listenAppMenu({ openSettingsMenu: () => opened.push('menu'), openBugReport: () => opened.push('report') }, scope);
    mock.fire('app-menu', 'preferences');
    mock.fire('app-menu', 'bug_report');
    expect(opened).toEqual(['menu', 'report']);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const broken = { __QUIRAVO__: { invoke: () => Promise.resolve(null), event: { listen: () => Promise.reject('denied') } } };
    await listenAppMenu({ openSettingsMenu: () => undefined, openBugReport: () => undefined }, broken);
    expect(warn).toHaveBeenCalledWith('[free] app menu listen failed', 'denied');
  });
});

describe('the page start', () => {
  it('starts every step in order, none waiting, past one that throws', () => {
    const started: string[] = [];
    const steps = Object.fromEntries(
      PAGE_START_ORDER.map((name) => [
        name,
        () => {
          started.push(name);
          if (name === 'restoreDeviceSettings') throw new Error('broken');
          return new Promise(() => undefined);
        },
      ]),
    ) as unknown as PageStartSteps;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    startPage(steps);
    expect(started).toEqual([
      'loadMusicFont',
      'restoreDeviceSettings',
      'startAudioSide',
      'probeSectionKey',
      'installKeyboard',
      'startUpdateCheck',
      'listenAppMenu',
      'listenMidiInput',
      'startLedFeedback',
    ]);
    expect(warn).toHaveBeenCalledWith('[free] restoreDeviceSettings failed', expect.any(Error));
  });
});
