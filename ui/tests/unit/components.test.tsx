// Shared page components: drop-down stepping and placement, drag-to-step,
// the Escape closer, the save prompt, the take notices and the page root.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { render as renderInto } from 'preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { centredPlacement, Dropdown, listPlacement, stepOption, type DropdownOption } from '../../src/free/components/Dropdown';
import { DragTracker, dragPressAllowed } from '../../src/free/components/dragToStep';
import { installEscapeCloser, pushEscapeCloser, useEscapeCloser } from '../../src/free/components/escapeCloser';
import { PageRoot } from '../../src/free/components/PageRoot';
import { closeFromWindowButton, creditsOpen, dawSetupOpen, fxPanelOpen, menuOpen, midiMapEditorOpen, modalDepth } from '../../src/free/components/pageLayers';
import { cleanName, nameFieldSize, SavePrompt, savedName } from '../../src/free/components/SavePrompt';
import { fileManagerName, fileNameOf, RecordErrorNotice, RecordingSavedDialog } from '../../src/free/components/TakeNotices';
import { currentTheme } from '../../src/free/theme/themes';
import { installMockShell } from '../mock/mockShell.js';

const OPTIONS: DropdownOption<string>[] = [
  { value: 'a', label: 'alpha' },
  { value: 'b', label: 'beta', colour: '#f06e6e' },
  { value: 'c', label: 'gamma' },
];

beforeAll(() => installEscapeCloser(window));
// unmount inside act, so that effect clean-ups (closers, modal counts) run at once
const unmountAll = () => act(() => cleanup());

afterEach(() => unmountAll());

// jsdom has no PointerEvent; a mouse event of that type carries the button and place
const pointer = (target: EventTarget, type: string, clientY = 0, button = 0) =>
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, button, clientY })));
const pointerDown = (target: EventTarget, button = 0) => pointer(target, 'pointerdown', 0, button);

const escape = (repeat = false) => fireEvent.keyDown(window, { key: 'Escape', repeat });

describe('drop-down', () => {
  it.each([
    ['c', 1, true, 'a'],
    ['a', -1, true, 'c'],
    ['c', 1, false, 'c'],
    ['a', -1, false, 'a'],
    ['b', 1, true, 'c'],
    ['zz', 1, true, 'a'],
    ['zz', -1, true, 'c'],
  ] as const)('from %s stepping %d (wrap %s) gives %s', (value, direction, wrap, expected) => {
    expect(stepOption(OPTIONS, value, direction, wrap)).toBe(expected);
  });

  it('ignores the arrows with an empty list', () => {
    expect(stepOption([], null, 1)).toBeNull();
  });

  it.each([
    // window height, button top, bottom, options -> above, max height
    [800, 100, 130, 5, false, 360],
    [400, 300, 330, 5, true, 288],
    [400, 300, 330, 2, false, 90],
    [400, 50, 80, 20, false, 308],
    [1000, 900, 930, 30, true, 360],
    [1000, 550, 580, 20, false, 360],
  ])('window %d, button %d..%d, %d options', (h, top, bottom, count, above, maxHeight) => {
    expect(listPlacement(h, top, bottom, count)).toEqual({ above, maxHeight });
  });

  it.each([
    // window width, height, button {top, bottom, left, width}, options -> list box
    ['below', 1000, 800, { top: 100, bottom: 130, left: 50, width: 200 }, 5, { top: 130, left: 50, width: 200, maxHeight: 158 }],
    // a list that scrolls leaves room for its 14 px "more below" mark
    ['above, held 30 px from the top and 8 px from the right', 1000, 400, { top: 300, bottom: 330, left: 900, width: 200 }, 20, { top: 30, left: 792, width: 200, maxHeight: 256 }],
    ['below when the room above is smaller, narrowed to the window', 1000, 200, { top: 60, bottom: 90, left: 0, width: 1200 }, 3, { top: 90, left: 8, width: 984, maxHeight: 98 }],
    ['below, held 8 px from the bottom', 500, 400, { top: 100, bottom: 230, left: 10, width: 100 }, 20, { top: 230, left: 10, width: 100, maxHeight: 148 }],
    ['below in a 600x250 window, its mark ending 8 px above the bottom', 600, 250, { top: 27, bottom: 57, left: 100, width: 150 }, 10, { top: 57, left: 100, width: 150, maxHeight: 171 }],
    ['below with room for all rows: no mark to leave room for', 1000, 800, { top: 100, bottom: 130, left: 50, width: 200 }, 8, { top: 130, left: 50, width: 200, maxHeight: 248 }],
  ])('centred list: %s', (_, width, height, button, count, box) => {
    expect(centredPlacement(width, height, button, count)).toEqual(box);
  });

  it.each([
    // window width, height, button {top, bottom, left, width}, options, widest label -> list box
    // two rows and the list's padding: 68 px, which fit without scrolling
    ['below when a short list fits there, however much room lies above', 1000, 400, { top: 280, bottom: 310, left: 50, width: 100 }, 2, 0, { top: 310, left: 50, width: 100, maxHeight: 68 }],
    ['as wide as its longest label, moved left to stay in the window', 600, 800, { top: 100, bottom: 130, left: 400, width: 100 }, 3, 300.4, { top: 130, left: 291, width: 301, maxHeight: 98 }],
    ['no wider than the window', 1000, 800, { top: 100, bottom: 130, left: 400, width: 100 }, 3, 2000, { top: 130, left: 8, width: 984, maxHeight: 98 }],
    ['never narrower than its button', 1000, 800, { top: 100, bottom: 130, left: 40, width: 220 }, 3, 120, { top: 130, left: 40, width: 220, maxHeight: 98 }],
  ])('centred list sized to its labels: %s', (_, width, height, button, count, content, box) => {
    expect(centredPlacement(width, height, button, count, content)).toEqual(box);
  });

  function Harness(props: { wrap?: boolean; onAlt?: () => void; disabled?: boolean; centred?: boolean }) {
    const [value, setValue] = useState<string>('b');
    return (
      <div>
        <span data-testid="value">{value}</span>
        <Dropdown options={OPTIONS} value={value} onChange={setValue} testId="dd" {...props} />
      </div>
    );
  }

  it('shows the current label, steps with the arrows and chooses from the list', () => {
    render(<Harness />);
    expect(screen.getByRole('button', { name: 'beta' })).toBeTruthy();
    fireEvent.click(screen.getByLabelText('next'));
    fireEvent.click(screen.getByLabelText('next'));
    expect(screen.getByTestId('value').textContent).toBe('a');
    fireEvent.click(screen.getByRole('button', { name: 'alpha' }));
    const items = screen.getAllByRole('option');
    expect(items.map((i) => i.textContent)).toEqual(['alpha', 'beta', 'gamma']);
    expect(items[0].className).toContain('active');
    expect(items[1].style.color).toBe('rgb(240, 110, 110)');
    fireEvent.click(items[2]);
    expect(screen.getByTestId('value').textContent).toBe('c');
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });

  it('closes on Escape and on a press outside', () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'beta' }));
    escape(true);
    expect(screen.queryAllByRole('option')).toHaveLength(3);
    escape();
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'beta' }));
    pointerDown(document.body);
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });

  it('steps while the label is dragged, though every step redraws the owner, and swallows the closing click', () => {
    render(<Harness />);
    const label = screen.getByRole('button', { name: 'beta' });
    pointer(label, 'pointerdown', 200);
    pointer(label, 'pointermove', 195);
    expect(screen.getByTestId('value').textContent).toBe('b');
    pointer(label, 'pointermove', 189);
    expect(screen.getByTestId('value').textContent).toBe('c');
    pointer(label, 'pointermove', 179);
    expect(screen.getByTestId('value').textContent).toBe('a');
    expect(label.style.cursor).toBe('ns-resize');
    pointer(label, 'pointermove', 200);
    expect(screen.getByTestId('value').textContent).toBe('b');
    pointer(label, 'pointerup', 200);
    expect(label.style.cursor).toBe('');
    fireEvent.click(label);
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    fireEvent.click(label);
    expect(screen.queryAllByRole('option')).toHaveLength(3);
  });

  it('lays the centred list over the window, closed by its backdrop', () => {
    render(<Harness centred />);
    fireEvent.click(screen.getByRole('button', { name: 'beta' }));
    const backdrop = document.querySelector('.dropdown-backdrop')!;
    expect(backdrop.parentElement).toBe(document.body);
    expect(backdrop.querySelectorAll('[role="option"]')).toHaveLength(3);
    pointerDown(backdrop);
    expect(document.querySelector('.dropdown-backdrop')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'beta' }));
    fireEvent.click(screen.getByRole('option', { name: 'alpha' }));
    expect(screen.getByTestId('value').textContent).toBe('a');
    expect(document.querySelector('.dropdown-backdrop')).toBeNull();
  });

  it('keeps the centred list\'s "more below" mark with the list it belongs to', () => {
    // jsdom lays nothing out: the list reports more rows than it shows
    const heights = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('dropdown-list') ? 500 : 0;
    });
    const shown = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('dropdown-list') ? 100 : 0;
    });
    try {
      render(<Harness centred />);
      fireEvent.click(screen.getByRole('button', { name: 'beta' }));
      const mark = document.querySelector('.dropdown-more')!;
      const box = mark.parentElement!;
      expect([box.style.position, box.contains(screen.getByRole('listbox'))]).toEqual(['fixed', true]);
    } finally {
      heights.mockRestore();
      shown.mockRestore();
    }
  });

  it('hands an Alt-click to the owner instead of opening', () => {
    const alt = vi.fn();
    render(<Harness onAlt={alt} />);
    fireEvent.click(screen.getByRole('button', { name: 'beta' }), { altKey: true });
    expect(alt).toHaveBeenCalledTimes(1);
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });

  it('is marked disabled', () => {
    render(<Harness disabled />);
    expect(screen.getByTestId('dd').className).toContain('disabled');
  });

  it('takes no keyboard input while disabled: Tab skips its controls and Enter or a click changes nothing', () => {
    render(<Harness disabled />);
    const controls = Array.from(screen.getByTestId('dd').querySelectorAll('button'));
    expect(controls).toHaveLength(3);
    for (const control of controls) {
      expect(control.disabled).toBe(true);
      control.focus(); // what Tab would do, were the control focusable
      expect(document.activeElement).not.toBe(control);
      // Enter on a focused button is a click; send both straight at it past the browser's own guard.
      fireEvent.keyDown(control, { key: 'Enter' });
      fireEvent.click(control);
      fireEvent.click(control, { altKey: true });
    }
    expect(screen.getByTestId('value').textContent).toBe('b');
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });

  it('closes an open list when it turns disabled', () => {
    const { rerender } = render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'beta' }));
    expect(screen.queryAllByRole('option')).toHaveLength(3);
    rerender(<Harness disabled />);
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });
});

describe('drag-to-step', () => {
  it('steps once per 10 px after the first 6 px, up for next and down for previous', () => {
    const steps: string[] = [];
    const tracker = new DragTracker({ next: () => steps.push('next'), previous: () => steps.push('previous') });
    tracker.press(200);
    expect(tracker.move(195)).toBe(false);
    expect(tracker.move(191)).toBe(true);
    expect(steps).toEqual([]);
    tracker.move(190);
    tracker.move(169);
    expect(steps).toEqual(['next', 'next', 'next']);
    tracker.move(215);
    expect(steps.slice(3)).toEqual(['previous', 'previous', 'previous', 'previous']);
    expect(tracker.release()).toBe(true);
    tracker.press(0);
    tracker.move(3);
    expect(tracker.release()).toBe(false);
  });

  it.each([
    [{ button: 0 }, false, true],
    [{ button: 2 }, false, false],
    [{ button: 0, ctrlKey: true, altKey: true }, false, false],
    [{ button: 0, altGraph: true }, false, false],
    [{ button: 0, ctrlKey: true }, true, false],
    [{ button: 0, ctrlKey: true, metaKey: true }, true, true],
    [{ button: 0, ctrlKey: true }, false, true],
  ])('press %j (mac %s) allowed: %s', (press, mac, allowed) => {
    expect(dragPressAllowed({ ctrlKey: false, altKey: false, metaKey: false, altGraph: false, ...press }, mac)).toBe(allowed);
  });
});

describe('escape closer', () => {
  it('closes the latest overlay first, stops the key and ignores repeats', () => {
    const closed: string[] = [];
    const later = vi.fn();
    window.addEventListener('keydown', later);
    const removeMenu = pushEscapeCloser(() => closed.push('menu'));
    const removeList = pushEscapeCloser(() => closed.push('list'));
    escape(true);
    escape();
    removeList();
    escape();
    removeMenu();
    escape();
    expect(closed).toEqual(['list', 'menu']);
    expect(later).toHaveBeenCalledTimes(2);
    window.removeEventListener('keydown', later);
  });

  it('hands Escape to the overlay below as soon as the top one is gone, before the next paint', () => {
    const closed: string[] = [];
    const removeMenu = pushEscapeCloser(() => closed.push('menu'));
    function Dialog() {
      useEscapeCloser(true, () => closed.push('dialog'));
      return <div />;
    }
    const host = document.createElement('div');
    act(() => renderInto(<Dialog />, host));
    escape();
    // unmounted the way the page does it, with no flush of effects afterwards
    renderInto(null, host);
    escape();
    expect(closed).toEqual(['dialog', 'menu']);
    removeMenu();
  });
});

describe('save prompt', () => {
  it.each([
    ['my/fx*', 'myfx'],
    ['take (2)_b-c', 'take (2)_b-c'],
    ['ünïcödé!', 'ncd'],
  ])('cleans %j to %j', (typed, clean) => {
    expect(cleanName(typed)).toBe(clean);
  });

  it('picks the saved name', () => {
    expect(savedName('  ', 'default', false, null)).toBe('default');
    expect(savedName(' my/fx* ', 'default', false, null)).toBe('myfx');
    expect(savedName('typed', 'default', true, 'current')).toBe('current');
    expect(savedName('typed', 'default', true, null)).toBe('typed');
    expect([nameFieldSize('short'), nameFieldSize('x'.repeat(30))]).toEqual([24, 32]);
  });

  it('saves on Enter with the cleaned typed name, and keeps keys inside', () => {
    const onSave = vi.fn();
    const behind = vi.fn();
    document.body.addEventListener('keydown', behind);
    render(<SavePrompt defaultName="quiravo free 2025-01-31 14-05-00" onSave={onSave} onDiscard={() => undefined} />);
    const field = screen.getByTestId('save-prompt-name') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(modalDepth.value).toBe(1);
    fireEvent.input(field, { target: { value: 'my/fx*' } });
    expect(field.value).toBe('myfx');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSave).toHaveBeenCalledWith('myfx', false, {});
    expect(behind).not.toHaveBeenCalled();
    document.body.removeEventListener('keydown', behind);
    unmountAll();
    expect(modalDepth.value).toBe(0);
  });

  it('discards on Escape, and overwrites under the current name', () => {
    const onSave = vi.fn();
    const onDiscard = vi.fn();
    render(
      <SavePrompt
        defaultName="new"
        currentName="old preset"
        checkboxes={[
          { key: 'master', label: 'audio', checked: true, colour: '#dedede' },
          { key: 'midi', label: 'midi', checked: true, colour: '#979797' },
        ]}
        error="the take could not be saved"
        onSave={onSave}
        onDiscard={onDiscard}
      />,
    );
    expect(document.getElementById('save-prompt-error')?.textContent).toBe('the take could not be saved');
    fireEvent.click(screen.getByLabelText('midi'));
    fireEvent.click(screen.getByLabelText('overwrite?'));
    fireEvent.click(screen.getByText('save (⏎)'));
    expect(onSave).toHaveBeenCalledWith('old preset', true, { master: true, midi: false });
    escape();
    expect(onDiscard).toHaveBeenCalledTimes(1);
  });
});

describe('take notices', () => {
  it('names the saved file and the file manager', () => {
    expect(fileNameOf('/home/me/Music/Quiravo/recordings/take 1.wav')).toBe('take 1.wav');
    expect(fileNameOf('C:\\takes\\b.mid')).toBe('b.mid');
    expect([fileManagerName('MacIntel'), fileManagerName('Win32'), fileManagerName('Linux x86_64')]).toEqual(['Finder', 'Explorer', 'file manager']);
  });

  it('the error notice shows the error and is dismissed by its cross', () => {
    const close = vi.fn();
    render(<RecordErrorNotice text="recording could not start" onClose={close} />);
    expect(document.getElementById('free-record-error')?.textContent).toContain('recording could not start');
    fireEvent.click(screen.getByLabelText('close notice'));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('the saved dialog closes with Enter', () => {
    const ok = vi.fn();
    const reveal = vi.fn();
    render(<RecordingSavedDialog path="/x/y/take.wav" onOk={ok} onReveal={reveal} />);
    expect(screen.getByText('take.wav')).toBeTruthy();
    fireEvent.click(screen.getByText(/^show in/));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    expect([reveal.mock.calls.length, ok.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('page root', () => {
  beforeEach(() => {
    delete (globalThis as Record<string, unknown>).__QUIRAVO__;
    menuOpen.value = false;
    fxPanelOpen.value = false;
  });

  it('has no window controls outside the shell', () => {
    render(<PageRoot />);
    expect(screen.queryByTestId('window-drag-region')).toBeNull();
    expect(screen.queryByLabelText('Close window')).toBeNull();
  });

  // The menu's pages lie over the menu; one press closes them all, however they were opened.
  it.each([
    ['credits over the menu', { menu: true, credits: true }],
    ['the DAW guide over the menu', { menu: true, daw: true }],
    ['the MIDI map editor in the menu', { menu: true, midiMap: true }],
    ['the credits on their own', { credits: true }],
    ['the DAW guide on its own', { daw: true }],
  ])('closes %s with one press, then the window', (_, open: { menu?: boolean; credits?: boolean; daw?: boolean; midiMap?: boolean }) => {
    const shell = installMockShell(globalThis);
    try {
      menuOpen.value = open.menu ?? false;
      creditsOpen.value = open.credits ?? false;
      dawSetupOpen.value = open.daw ?? false;
      midiMapEditorOpen.value = open.midiMap ?? false;
      render(<PageRoot />);
      const close = screen.getByLabelText('Close window');
      fireEvent.click(close);
      expect([menuOpen.value, creditsOpen.value, dawSetupOpen.value, midiMapEditorOpen.value]).toEqual([false, false, false, false]);
      expect(shell.calls).toHaveLength(0);
      fireEvent.click(close);
      expect(shell.calls.map((c) => c.command)).toEqual(['plugin:window|close']);
    } finally {
      delete (globalThis as Record<string, unknown>).__QUIRAVO__;
    }
  });

  it('closes the menu, then the FX panel, then the window', () => {
    const shell = installMockShell(globalThis);
    try {
      currentTheme.value = 4;
      render(<PageRoot />);
      expect(document.querySelector('.page-root')!.className).toBe('page-root theme-glass theme-light has-bg-image');
      act(() => {
        menuOpen.value = true;
        fxPanelOpen.value = true;
      });
      const close = screen.getByLabelText('Close window');
      fireEvent.click(close);
      expect([menuOpen.value, fxPanelOpen.value]).toEqual([false, true]);
      fireEvent.click(close);
      expect(fxPanelOpen.value).toBe(false);
      expect(shell.calls).toHaveLength(0);
      fireEvent.click(close);
      pointerDown(screen.getByTestId('window-drag-region'), 2);
      pointerDown(screen.getByTestId('window-drag-region'));
      expect(shell.calls.map((c) => c.command)).toEqual(['plugin:window|close', 'plugin:window|start_dragging']);
      // a scope without the shell closes nothing
      closeFromWindowButton({});
      expect(shell.calls).toHaveLength(2);
    } finally {
      delete (globalThis as Record<string, unknown>).__QUIRAVO__;
      act(() => void (currentTheme.value = 0));
    }
  });
});
