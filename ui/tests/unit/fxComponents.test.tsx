// The output FX panel's components in the page: knobs and number boxes (drag,
// Alt reset, creation push, typed values), strips (bypass by press, background
// click and command-click, the name red while clipping), the meter's rules, the
// preset picker and the panel's opening and closing.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeCloser } from '../../src/free/components/escapeCloser';
import { fxPanelOpen } from '../../src/free/components/pageLayers';
import { FxPanelView } from '../../src/free/fx/FxPanelView';
import { knobFill, ringPath } from '../../src/free/fx/Knob';
import { typedValue } from '../../src/free/fx/NumberBox';
import { MeterState, METER_GREEN, METER_ORANGE, METER_RED, METER_YELLOW, reductionBar, reductionText } from '../../src/free/fx/meterState';
import { commandKeyHeld } from '../../src/free/fx/valueDrag';
import { makeFxPanel, meterReadings, type FxHarness } from '../support/fxHarness';

beforeAll(() => installEscapeCloser(window));

let h: FxHarness;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(async () => {
  await act(() => {
    fxPanelOpen.value = false;
  });
  await act(() => cleanup());
  h?.panel.dispose();
  warn.mockRestore();
});

// jsdom has no PointerEvent; a mouse event of that type carries the keys, button and place
const pointer = (target: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));

async function openPanel(answers = {}) {
  h = makeFxPanel({ fx_get_bypass_states: Array.from({ length: 12 }, (_, s) => ![0, 3, 4, 6, 7, 9, 11].includes(s)), fx_get_module_output_gain_db: -3, ...answers });
  render(<FxPanelView panel={h.panel} />);
  await act(async () => {
    fxPanelOpen.value = true;
  });
  await settle();
  expect(screen.getByTestId('fx-panel-layer')).toBeTruthy();
}

/** Lets the panel's awaited reads settle (under real or fake timers). */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 50; i += 1) await Promise.resolve();
  });

const knobSvg = (testId: string) => screen.getByTestId(testId).querySelector('svg')!;

describe('knobs and number boxes', () => {
  it('every drawn control pushes its value once without starting a calibration', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    try {
      await openPanel();
      const params = h.params();
      for (const sent of ['xhighpass freq 0', 'ylowpass freq 1', 'eq3 mid 0.5000', 'delay feedback 0.5000', 'reverb wetness 0.2000', 'nam input_gain -24', 'ott comp_depth 0.5000', 'gain in_11 0', 'gain in_0 0']) {
        expect(params).toContain(sent);
      }
      expect(params.filter((p) => p === 'xhighpass freq 0')).toHaveLength(1);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      expect(h.calls.some((c) => c.command === 'fx_calibrate_module')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a drag sends the value on every move; Alt resets it to its creation value', async () => {
    await openPanel();
    const svg = knobSvg('fx-delayMix');
    h.clear();
    await pointer(svg, 'pointerdown', { clientY: 100 });
    await pointer(svg, 'pointermove', { clientY: 90 });
    await pointer(svg, 'pointermove', { clientY: 80 });
    await pointer(svg, 'pointermove', { clientY: 80, shiftKey: true });
    await pointer(svg, 'pointerup', { clientY: 80 });
    expect(h.params()).toEqual(['delay dry_wet 0.2500', 'delay dry_wet 0.3000', 'delay dry_wet 0.2200']);
    await pointer(svg, 'pointerdown', { altKey: true });
    expect(h.params().at(-1)).toBe('delay dry_wet 0.2000');
  });

  it('Ctrl-click on a knob bypasses its strip without moving it; a press on a bypassed strip only turns it on', async () => {
    await openPanel();
    const svg = knobSvg('fx-delayFb');
    h.clear();
    await pointer(svg, 'pointerdown', { clientX: 10, clientY: 100, ctrlKey: true });
    await pointer(svg, 'pointermove', { clientX: 11, clientY: 98, ctrlKey: true });
    await pointer(svg, 'pointerup', { clientX: 11, clientY: 98, ctrlKey: true });
    expect(h.params()).toEqual([]);
    expect(h.calls.map((c) => [c.command, c.args])).toEqual([['fx_set_bypass', { module: 6, bypassed: true }]]);
    expect(screen.getByTestId('fx-strip-delay').dataset.bypassed).toBe('1');
    h.clear();
    await pointer(svg, 'pointerdown', { clientY: 100 });
    await pointer(svg, 'pointermove', { clientY: 50 });
    await pointer(svg, 'pointerup', { clientY: 50 });
    await act(() => void fireEvent.click(svg));
    expect(h.calls.map((c) => [c.command, c.args])).toEqual([['fx_set_bypass', { module: 6, bypassed: false }]]);
    expect(h.panel.value('delayFb')).toBe(0.5);
    // a click on the strip's background turns it off again
    await act(() => void fireEvent.click(screen.getByTestId('fx-strip-delay')));
    expect(h.panel.bypass.value[6]).toBe(true);
  });

  it.each([
    ['TONE "Auto"', 'fx-strip-tone', 'fx-calibrate-auto-0', 0, 'auto flag'],
    ['DEL "Set"', 'fx-strip-delay', 'fx-calibrate-set-6', 6, 'fx_start_gain_capture'],
    ['Squash "Auto"', 'fx-strip-squash', 'fx-calibrate-auto-9', 9, 'auto flag'],
    // the boost (10) follows the limiter's flag
    ['Limit "Set"', 'fx-strip-limit', 'fx-calibrate-limit-11', 11, 'fx_set_param', [['fx_set_bypass', { module: 10, bypassed: true }]]],
  ])('a tap on %s of a bypassed strip only turns the strip on', async (_name, strip, button, stage, ownEffect, followers = []) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    try {
      await openPanel({ fx_get_bypass_states: Array(12).fill(true) });
      expect(screen.getByTestId(strip).dataset.bypassed).toBe('1');
      // a held peak that a working Limit "Set" would turn into a trim
      h.panel.heldPeak[11] = 0.5;
      const auto = [...h.panel.autoEnabled.value];
      h.clear();
      const target = screen.getByTestId(button);
      await pointer(target, 'pointerdown');
      await pointer(target, 'pointerup');
      await act(() => void fireEvent.click(target));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      // reads, and the calibration a stage with automatic gain gets when it comes back in, are the panel's own
      const sent = h.calls.filter((c) => !['fx_get_meters', 'fx_get_module_output_gain_db', 'fx_calibrate_module'].includes(c.command)).map((c) => [c.command, c.args]);
      expect(sent).toEqual([['fx_set_bypass', { module: stage, bypassed: false }], ...followers]);
      expect(h.panel.autoEnabled.value).toEqual(auto);
      expect(screen.getByTestId(strip).dataset.bypassed).toBe('0');
      // the next tap is the button's own
      h.clear();
      await pointer(target, 'pointerdown');
      await pointer(target, 'pointerup');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      if (ownEffect === 'auto flag') expect(h.panel.autoEnabled.value[stage]).toBe(!auto[stage]);
      else expect(h.calls.map((c) => c.command)).toContain(ownEffect);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a double click edits a number box: Enter takes the number, text keeps the old value, Escape drops the edit', async () => {
    await openPanel();
    const edit = async (text: string, key: string) => {
      await act(() => void fireEvent.dblClick(screen.getByTestId('fx-reverbPredelayMs')));
      const field = document.querySelector('.fx-numbox-edit') as HTMLInputElement;
      field.value = text;
      await act(() => void fireEvent.keyDown(field, { key }));
    };
    await edit('45', 'Enter');
    expect(h.panel.value('reverbPredelayMs')).toBe(45);
    await edit('loud', 'Enter');
    expect(h.panel.value('reverbPredelayMs')).toBe(45);
    await edit('999', 'Enter');
    expect(h.panel.value('reverbPredelayMs')).toBe(150);
    await edit('3', 'Escape');
    expect(h.panel.value('reverbPredelayMs')).toBe(150);
    expect(fxPanelOpen.value).toBe(true);
    expect(typedValue(' 2,5 ', 0, 0, 10)).toBe(2.5);
  });

  it('draws the ring from the lower left, centred knobs from the top, reversed ones to the end', () => {
    expect(knobFill(0.25, 0, 1)).toEqual([0, 0.25]);
    expect(knobFill(-3, -6, 6, true)).toEqual([0.5, 0.25]);
    expect(knobFill(0.7, 0, 1, false, true)).toEqual([0.7, 1]);
    expect(knobFill(9, 0, 1)).toEqual([0, 1]);
    expect(ringPath(10, 8, 0, 0)).toBe('');
    // the start at 225°: left of and below the centre
    const [, x, y] = ringPath(10, 8, 0, 1).match(/^M ([\d.]+) ([\d.]+)/)!;
    expect(Number(x)).toBeCloseTo(10 - 8 * Math.SQRT1_2, 2);
    expect(Number(y)).toBeCloseTo(10 + 8 * Math.SQRT1_2, 2);
    expect(commandKeyHeld({ metaKey: true, ctrlKey: false, altKey: false }, true)).toBe(true);
    expect(commandKeyHeld({ metaKey: false, ctrlKey: true, altKey: false }, true)).toBe(false);
    expect(commandKeyHeld({ metaKey: false, ctrlKey: true, altKey: true }, false)).toBe(false);
  });
});

describe('strips and panel', () => {
  // AMP and the strips without a meter of their own redraw only through their clip state
  it.each([
    ['fx-strip-limit', 11],
    ['fx-strip-limit', 12],
    ['fx-strip-squash', 9],
    ['fx-strip-amp', 4],
    ['fx-strip-amp', 3],
  ])('shows the name of %s red while clip flag %d is within 1 s', async (strip, flag) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    try {
      await openPanel();
      const name = () => screen.getByTestId(strip).querySelector('.fx-strip-name') as HTMLElement;
      await act(() => h.panel.takeMeters(meterReadings({ [72 + flag]: 1 })));
      expect(name().dataset.clip).toBe('1');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1001);
        h.panel.takeMeters(meterReadings());
      });
      expect(name().dataset.clip).toBe('0');
    } finally {
      vi.useRealTimers();
    }
  });

  it('puts AMP after DEL and REV when POST FX', async () => {
    await openPanel();
    const order = () => [...document.querySelectorAll('.fx-row')][1].querySelectorAll('.fx-strip-name');
    expect([...order()].map((n) => n.textContent)).toEqual(['AMP', 'DEL', 'REV']);
    await act(() => void fireEvent.click(screen.getByTestId('fx-amp-post')));
    expect([...order()].map((n) => n.textContent)).toEqual(['DEL', 'REV', 'AMP']);
    expect(h.params()).toContain('nam post_fx 1');
  });

  it('closes on Escape, on the check-mark button and on the backdrop, and stays built', async () => {
    await openPanel();
    await act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(fxPanelOpen.value).toBe(false);
    expect(screen.getByTestId('fx-panel-layer').style.display).toBe('none');
    for (const close of [() => fireEvent.click(screen.getByTestId('fx-close')), () => pointer(screen.getByTestId('fx-panel-layer'), 'pointerdown')]) {
      await act(async () => {
        fxPanelOpen.value = true;
      });
      await close();
      expect(fxPanelOpen.value).toBe(false);
    }
  });

  it('the preset picker shows "no presets yet", and a failing load keeps the current name', async () => {
    await openPanel({ list_fx_presets: [], load_fx_preset: new Error('gone') });
    await act(async () => void fireEvent.click(screen.getByTestId('fx-preset-button')));
    await settle();
    expect(screen.getByTestId('fx-preset-list').textContent).toBe('no presets yet');
    h.answers.list_fx_presets = [{ name: 'warm', is_factory: true }];
    h.panel.currentPreset.value = 'mine';
    await act(async () => void fireEvent.click(screen.getByTestId('fx-preset-button')));
    await act(async () => void fireEvent.click(screen.getByTestId('fx-preset-button')));
    await settle();
    await act(async () => void fireEvent.click(screen.getByText('warm')));
    await settle();
    expect(screen.getByTestId('fx-preset-button').textContent).toBe('mine');
    expect(warn).toHaveBeenCalledWith('[FX-PRESET] load failed', 'warm', 'gone');
  });
});

describe('meter rules', () => {
  it('lights the clip lamp after the required count within 3 s, for 1 s', () => {
    const meter = new MeterState({ clipCount: 5, clipThreshold: 1 }, 0);
    for (const t of [0, 1000, 2000, 2500]) meter.take(1, 0, t);
    expect(meter.clipLit(2500)).toBe(false);
    meter.take(1.2, 0, 3000);
    expect(meter.clipLit(3000)).toBe(true);
    expect(meter.colour(0.5, 3999)).toBe(METER_RED);
    expect(meter.clipLit(4000)).toBe(false);
    const spread = new MeterState({ clipCount: 5, clipThreshold: 1 }, 0);
    for (const t of [0, 1000, 2000, 3000, 4000, 5000]) spread.take(1, 0, t * 1.5);
    expect(spread.clipLit(7500)).toBe(false);
    const single = new MeterState({}, 0);
    single.take(0.2, 0.95, 10);
    expect(single.clipLit(10)).toBe(true);
  });

  it.each([
    // level, ms since the last loud reading, loud is good -> colour
    [0.05, 3000, false, METER_RED],
    [0.2, 3000, false, METER_ORANGE],
    [0.05, 2999, false, METER_YELLOW],
    [0.5, 3000, false, METER_YELLOW],
    [0.9, 0, false, METER_ORANGE],
    [0.9, 0, true, METER_GREEN],
  ])('level %f, %d ms after a loud reading (loud is good: %s) is drawn in %s', (level, quietMs, loudIsGood, colour) => {
    const meter = new MeterState({ loudIsGood }, 0);
    meter.take(0.5, 0, 0);
    expect(meter.colour(level, quietMs)).toBe(colour);
  });

  it('draws gain reduction from 0.1 dB, coloured by depth', () => {
    expect(reductionBar(-0.05)).toBeNull();
    expect(reductionBar(-3)).toEqual({ share: 0.25, colour: METER_YELLOW });
    expect(reductionBar(-6)?.colour).toBe(METER_ORANGE);
    expect(reductionBar(-18)).toEqual({ share: 1, colour: METER_RED });
    expect([reductionText(0), reductionText(-3.24), reductionText(-9.96)]).toEqual(['-0.0', '-3.2', '-10']);
  });
});
