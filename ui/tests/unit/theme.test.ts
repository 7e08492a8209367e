// Themes: the stored choice, the button look per theme, colour and selection,
// the window scale and the "beta" tag rule.

import { describe, expect, it } from 'vitest';
import { buttonLook, colourFamily, translucent, type ButtonKind } from '../../src/free/theme/buttonLook';
import { isBetaVersion } from '../../src/free/theme/betaTag';
import { chooseTheme, currentTheme, loadTheme, THEMES, type ThemeId } from '../../src/free/theme/themes';
import { windowScale } from '../../src/free/theme/windowScale';
import type { PageStorage } from '../../src/free/store/pageStorage';

function memoryStorage(initial: Record<string, string> = {}): PageStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    read: (name) => data.get(name) ?? null,
    write: (name, value) => void data.set(name, value),
    remove: (name) => void data.delete(name),
  };
}

describe('theme choice', () => {
  it('lists five themes in slider order', () => {
    expect(THEMES.map((t) => [t.id, t.label])).toEqual([
      [0, 'default'],
      [3, 'dark mono'],
      [4, 'light'],
      [5, 'light mono'],
      [6, 'high contrast'],
    ]);
  });

  it.each([
    ['3', 3],
    ['6', 6],
    ['7', 0],
    ['12', 0],
    ['2', 0],
    ['x', 0],
    [null, 0],
  ])('stored %j loads theme %d', (stored, id) => {
    currentTheme.value = 4;
    expect(loadTheme(memoryStorage(stored === null ? {} : { theme: stored }))).toBe(id);
    expect(currentTheme.value).toBe(id);
  });

  it('stores a listed theme and ignores any other', () => {
    const storage = memoryStorage();
    currentTheme.value = 0;
    expect(chooseTheme(2, storage)).toBe(false);
    expect(currentTheme.value).toBe(0);
    expect(storage.data.size).toBe(0);
    expect(chooseTheme(5, storage)).toBe(true);
    expect(currentTheme.value).toBe(5);
    expect(storage.data.get('theme')).toBe('5');
  });
});

const YELLOW = '#e0d15e';
const BLUE = '#5eb5e0';
const RED = '#f06e6e';
const PINK = '#ffabab';
const GREY = '#979797';
const BLACK = '#000000';
const WHITE = '#dedede';
const ORANGE = '#ff9900';

function look(theme: ThemeId, colour: string, kind: ButtonKind, selected: boolean) {
  return buttonLook({ theme, colour, kind, selected, background: colour, text: '#595959' });
}

describe('button look', () => {
  it('classifies the palette, lit forms included', () => {
    expect(['#E0D15E', '#f0e670', '#70c5f0', '#ff7e7e', '#ffbcbc', '#a7a7a7', '#1a1a1a', '#8ae08a', ORANGE].map(colourFamily)).toEqual([
      'yellow',
      'yellow',
      'blue',
      'red',
      'pink',
      'grey',
      'black',
      'green',
      'other',
    ]);
  });

  it('default theme: own colours, a black border when selected unless black', () => {
    expect(look(0, BLUE, 'chord', false)).toEqual({ background: BLUE, text: '#595959', border: null, backdropFilter: null });
    expect(look(0, BLUE, 'chord', true).border).toBe('2px solid #000');
    expect(look(0, GREY, 'function', true).border).toBe('2px solid #000');
    expect(look(0, BLACK, 'function', true).border).toBeNull();
  });

  it.each([
    [YELLOW, false, YELLOW, '#000'],
    [BLUE, false, '#a8d8f0', '#000'],
    [RED, false, '#ffb8b8', '#000'],
    [PINK, false, '#f06e6e', '#000'],
    [GREY, false, '#909090', '#000'],
    [ORANGE, false, ORANGE, '#000'],
    [BLUE, true, '#000', '#ffffff'],
  ])('high contrast chord button %s selected=%s', (colour, selected, background, text) => {
    const result = look(6, colour, 'chord', selected);
    expect([result.background, result.text, result.border]).toEqual([background, text, null]);
  });

  it('high contrast function buttons', () => {
    expect(look(6, GREY, 'function', false)).toEqual({ background: GREY, text: '#ffffff', border: null, backdropFilter: null });
    expect(look(6, GREY, 'function', true)).toEqual({ background: '#ffffff', text: '#000', border: '2px solid #000', backdropFilter: null });
    expect(look(6, GREY, 'other', true).background).toBe(GREY);
  });

  it.each([
    // theme, colour, selected, background, text
    [5, YELLOW, false, 'rgba(255, 255, 255, 0.5)', '#ffff66'],
    [5, GREY, false, 'rgba(255, 255, 255, 0.5)', '#ffffff'],
    [5, WHITE, true, 'rgba(0, 0, 0, 0.5)', '#ffff66'],
    [5, PINK, true, 'rgba(0, 0, 0, 0.5)', '#ffffff'],
    [3, BLUE, false, 'transparent', '#ffff66'],
    [3, GREY, false, 'transparent', '#999999'],
    [3, GREY, true, 'rgba(120, 120, 120, 0.6)', '#ffffff'],
    [3, '#7dcc7d', true, 'rgba(120, 120, 120, 0.6)', '#ffff66'],
  ] as const)('mono theme %d chord button %s selected=%s', (theme, colour, selected, background, text) => {
    const result = look(theme, colour, 'chord', selected);
    expect([result.background, result.text]).toEqual([background, text]);
    expect(result.border).toBe('1px solid rgba(255, 255, 255, 0.35)');
    expect(result.backdropFilter).toBe('blur(8px)');
  });

  it('light theme chord buttons', () => {
    expect(look(4, BLUE, 'chord', false)).toEqual({ background: BLUE, text: '#000', border: null, backdropFilter: 'blur(5px)' });
    expect(look(4, BLUE, 'chord', true)).toEqual({
      background: 'rgba(0, 0, 0, 0.85)',
      text: '#f0e16e',
      border: '2px solid #000',
      backdropFilter: 'blur(8px)',
    });
    expect(look(4, BLACK, 'chord', false)).toMatchObject({ background: 'transparent', text: '#595959', backdropFilter: 'blur(8px)' });
  });

  it.each([
    [4, GREY, false, 'rgba(0, 0, 0, 0.85)'],
    [4, GREY, true, 'rgba(120, 120, 120, 0.85)'],
    [5, GREY, false, 'rgba(255, 255, 255, 0.3)'],
    [5, GREY, true, 'rgba(255, 255, 255, 0.5)'],
    [3, YELLOW, false, 'rgba(255, 255, 102, 0.6)'],
    [3, RED, false, 'rgba(255, 101, 102, 0.6)'],
    [3, BLUE, false, 'rgba(77, 199, 255, 0.6)'],
    [3, GREY, false, 'rgba(120, 120, 120, 0.6)'],
    [3, BLACK, false, 'transparent'],
    [3, '#1a1a1a', false, 'transparent'],
    [3, BLACK, true, 'rgba(96, 96, 96, 0.6)'],
    [3, ORANGE, false, 'rgba(128, 128, 128, 0.6)'],
  ] as const)('glass theme %d function button %s selected=%s', (theme, colour, selected, background) => {
    const result = look(theme, colour, 'function', selected);
    expect(result.background).toBe(background);
    // the dark button text stays only where the button itself is not dark;
    // the light theme's lit grey glass takes black
    const darkButton = (theme === 4 && !selected) || (theme === 3 && ![YELLOW, RED, BLUE].includes(colour as string));
    expect(result.text).toBe(theme === 4 && selected ? '#000' : darkButton ? '#ffed68' : '#595959');
    expect(result.border).toBe(selected && colour !== BLACK ? '2px solid #000' : null);
    expect(result.backdropFilter).toBe(colour === BLACK || colour === '#1a1a1a' ? 'blur(8px)' : 'blur(5px)');
  });

  it('translucent forms of the selected black and of unknown colours', () => {
    expect(translucent(BLACK, true)).toBe('rgba(96, 96, 96, 0.6)');
    expect(translucent('#123456')).toBe('rgba(128, 128, 128, 0.6)');
  });
});

describe('window scale', () => {
  it.each([
    [970, 380, 1],
    [1920, 380, 1],
    [495, 1000, 0.5],
    [1920, 1100, 2],
  ])('%d x %d gives %d', (w, h, scale) => {
    expect(windowScale(w, h)).toBeCloseTo(scale, 10);
  });
});

describe('beta tag', () => {
  it.each([
    ['1.0.0-rc1', true],
    ['1.0.0', false],
    ['1.2.0', false],
    ['1.2.0-hotfix', false],
    ['0.999.20', true],
    ['2.1', true],
    ['v1.2.3', true],
    ['', true],
  ])('%j shows the tag: %s', (version, beta) => {
    expect(isBetaVersion(version)).toBe(beta);
  });
});
