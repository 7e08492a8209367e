// The credits view: sections in the instrument menu's order with each
// instrument's credit, shared credits only where their section exists, the
// catalogue's own sections filtered, failed calls counted as empty answers,
// and the lines as they are drawn.

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Invoke } from '../../src/generated/commands';
import { authorShown, buildCreditSections, loadCreditAnswers, nameParts, PATENT_FOOTER, type CreditAnswers } from '../../src/free/credits/credits';
import { creditsOpen, CreditsView } from '../../src/free/credits/CreditsView';
import { BUILT_IN_LIST } from '../../src/free/instruments/instrumentList';
import { BRIDGE_GLOBAL } from '../../src/ipc/bridge';
import { obtainInvoke, resetInvokeForTests } from '../../src/ipc/invoke';

const instrument = (category: string, id: string, name: string, tone?: number, extra: Record<string, unknown> = {}) => ({
  category,
  ...(tone === undefined ? {} : { tone }),
  sidecar: { id, name, ...extra },
});

function answers(over: Partial<CreditAnswers> = {}): CreditAnswers {
  return {
    instruments: [
      instrument('pianos', 'upright', 'Upright', 301),
      instrument('organs', 'b3', 'B3', undefined, { coreTone: 302 }),
      instrument('pianos', 'grand', 'Grand', 300),
      instrument('pianos', 'hidden', 'Hidden', 303, { menuHidden: true }),
      instrument('synth_pluck', 'pluck', 'Pluck', 304),
    ],
    metadata: { instrumentJsons: {}, orderFiles: { '_order.txt': 'organs\npianos\n', 'pianos/_order.txt': 'grand\nupright\n' } },
    instrumentCredits: [
      { tone: 300, description: 'Concert grand by Ann Smith', author: 'ann smith', licenceTag: 'CC0', creditPath: '/lib/pianos/grand/credit.txt' },
      { tone: 301, description: 'A dusty upright', author: 'Bob', licenceTag: null, creditPath: null },
      { tone: 302, description: null, author: 'Cleo', licenceTag: 'CC-BY', creditPath: '/lib/organs/b3/credit.txt' },
    ],
    sharedCredits: [
      { category: 'pianos', name: 'Hammer noises', description: null, author: 'Dee', licenceTag: null, creditPath: '/lib/x' },
      { category: 'mallets', name: 'Marimba room', description: null, author: 'Eve', licenceTag: null, creditPath: '/lib/y' },
      { category: 'synth_pluck', name: 'Pluck wavetables', description: null, author: 'Fay', licenceTag: null, creditPath: '/lib/z' },
    ],
    sections: [
      { title: 'DRUMS', note: null, entries: [{ name: 'Kit', description: null, author: 'Gus', licenceTag: null, creditPath: null }], footer: null },
      { title: 'FX PANEL DSP', note: 'Units', entries: [{ name: 'Reverb - after a paper', description: null, author: 'Hal', licenceTag: null, creditPath: null }], footer: 'Patent Pending in some places' },
      { title: 'COMPONENTS', note: null, entries: [{ name: 'Tonal.js', description: null, author: 'Ivy', licenceTag: null, creditPath: null }], footer: null },
      { title: 'FONTS', note: null, entries: [{ name: 'Other fonts: DejaVu', description: null, author: 'Jo', licenceTag: null, creditPath: null }], footer: 'plain footer' },
    ],
    ...over,
  };
}

const summary = (a: CreditAnswers | null) => buildCreditSections(a).map((s) => [s.title, s.lines.map((l) => l.name)]);

describe('building the sections', () => {
  it('orders instruments as the menu does and lists shared credits only under shown categories', () => {
    expect(summary(answers())).toEqual([
      ['ORGANS', ['B3']],
      ['PIANOS', ['Grand', 'Upright', 'Hammer noises']],
      ['SYNTH: PLUCK', ['Pluck', 'Pluck wavetables']],
      ['FX PANEL DSP', ['Reverb - after a paper']],
      ['FONTS', ['Other fonts: DejaVu']],
    ]);
  });

  it('finds each credit by tone, through coreTone where the entry has none', () => {
    const sections = buildCreditSections(answers());
    const organ = sections[0].lines[0];
    expect(organ).toEqual({ name: 'B3', description: null, author: 'Cleo', licenceTag: 'CC-BY', creditPath: '/lib/organs/b3/credit.txt' });
    const grand = sections[1].lines[0];
    expect(grand.creditPath).toBe('/lib/pianos/grand/credit.txt');
    const pluck = sections[2].lines[0];
    expect(pluck).toEqual({ name: 'Pluck', description: null, author: null, licenceTag: null, creditPath: null });
  });

  it('filters the catalogue sections and rewrites a patent footer', () => {
    const sections = buildCreditSections(answers());
    const dsp = sections.find((s) => s.title === 'FX PANEL DSP')!;
    expect(dsp.footer).toBe(PATENT_FOOTER);
    expect(dsp.note).toBe('Units');
    expect(sections.find((s) => s.title === 'FONTS')!.footer).toBe('plain footer');
    expect(sections.some((s) => s.title === 'DRUMS' || s.title === 'COMPONENTS')).toBe(false);
  });

  it('falls back to the built-in names without the core or without shown instruments', () => {
    const fallback = summary(null);
    expect(fallback.flatMap(([, names]) => names)).toEqual(BUILT_IN_LIST.map((e) => e.name));
    expect(fallback[0][0]).toBe('PIANOS');
    expect(summary(answers({ instruments: [instrument('pianos', 'hidden', 'Hidden', 1, { menuHidden: true })] }))).toEqual(fallback);
  });
});

describe('the five calls', () => {
  it('count a failed call as an empty answer and warn with its name', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const full = answers();
    const invoke = (async (command: string) => {
      if (command === 'list_credit_sections') throw 'catalogue unreadable';
      if (command === 'list_instruments') return full.instruments;
      if (command === 'get_menu_metadata') return full.metadata;
      if (command === 'list_instrument_credits') return full.instrumentCredits;
      if (command === 'list_shared_credits') return full.sharedCredits;
      return null;
    }) as unknown as Invoke;
    const loaded = await loadCreditAnswers(invoke);
    expect(warn).toHaveBeenCalledWith('[FreeCredits] list_credit_sections failed:', 'catalogue unreadable');
    expect(summary(loaded).map(([title]) => title)).toEqual(['ORGANS', 'PIANOS', 'SYNTH: PLUCK']);
    warn.mockRestore();
  });
});

describe('drawing a line', () => {
  it.each([
    [{ description: 'Concert grand by Ann Smith', author: 'ann smith' }, null],
    [{ description: 'A dusty upright', author: 'Bob' }, 'Bob'],
    [{ description: null, author: 'Cleo' }, 'Cleo'],
    [{ description: 'x', author: null }, null],
  ])('%o shows the author %s', (line, shown) => {
    expect(authorShown({ name: 'n', licenceTag: null, creditPath: null, ...line })).toBe(shown);
  });

  it.each([
    ['FX PANEL DSP', 'Reverb - after a paper', [['Reverb', false], [' - after a paper', true]]],
    ['PIANOS', 'Reverb - after a paper', [['Reverb - after a paper', false]]],
    ['FONTS', 'Other fonts: DejaVu', [['Other fonts: DejaVu', true]]],
    ['FONTS', 'Noto Music', [['Noto Music', false]]],
  ])('in %s, %s is drawn as %o', (section, name, parts) => {
    expect(nameParts(section, name).map((p) => [p.text, p.grey])).toEqual(parts);
  });
});

describe('the view', () => {
  afterEach(() => {
    cleanup();
    creditsOpen.value = false;
    delete (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
    resetInvokeForTests();
  });

  it('shows the notes at once, then the sections, and opens a credit file', async () => {
    const full = answers();
    const calls: Array<[string, unknown]> = [];
    (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = {
      invoke: async (command: string, args: unknown) => {
        calls.push([command, args]);
        const table: Record<string, unknown> = {
          list_instruments: full.instruments,
          get_menu_metadata: full.metadata,
          list_instrument_credits: full.instrumentCredits,
          list_shared_credits: full.sharedCredits,
          list_credit_sections: full.sections,
        };
        if (command === 'open_credit_file') throw 'no opener';
        return table[command] ?? null;
      },
    };
    obtainInvoke();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<CreditsView />);
    expect(screen.queryByTestId('credits-layer')).toBeNull();
    await act(() => {
      creditsOpen.value = true;
    });
    expect(screen.getByText('credits')).toBeTruthy();
    expect(screen.getByText(/Many thanks to the original sample creators/)).toBeTruthy();
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByText('pianos')).toBeTruthy();
    expect(screen.getByText('synth: pluck')).toBeTruthy();
    // the author inside the description is not repeated
    const grand = screen.getByText('Grand').closest('li')!;
    expect(grand.textContent).toBe('Grand — Concert grand by Ann Smith — info/licence');
    fireEvent.click(grand.querySelector('button')!);
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(calls.at(-1)).toEqual(['open_credit_file', { path: '/lib/pianos/grand/credit.txt' }]);
    expect(warn).toHaveBeenCalledWith('[FreeCredits] could not open credit file:', 'no opener');
    // the musician is told too, with the file's place to open it by hand
    expect(within(grand).getByRole('status').textContent).toBe('could not be opened: /lib/pianos/grand/credit.txt');
    fireEvent.click(screen.getByLabelText('close credits'));
    expect(creditsOpen.value).toBe(false);
    warn.mockRestore();
  });
});
