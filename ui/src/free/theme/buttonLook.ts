// How a pad or function button is drawn in each theme.
//
// Every button of the playing surface goes through `buttonLook`, so a theme
// changes all of them the same way.

import { isGlassTheme, isMonoTheme, type ThemeId } from './themes';

export type ButtonKind = 'chord' | 'function' | 'other';

export type ColourFamily = 'yellow' | 'blue' | 'red' | 'pink' | 'grey' | 'green' | 'white' | 'black' | 'other';

export interface ButtonLookInput {
  theme: ThemeId;
  /** The button's palette colour (a hex colour). */
  colour: string;
  kind: ButtonKind;
  selected: boolean;
  background: string;
  text: string;
  /** The recording button while it shows red: it must read as red and as "stop" on any wood. */
  recording?: boolean;
}

export interface ButtonLook {
  background: string;
  text: string;
  /** A CSS border, or null for none. */
  border: string | null;
  /** A CSS backdrop filter, or null for none. */
  backdropFilter: string | null;
}

/** The page's palette colours by family; anything unlisted is "other". */
const FAMILIES: ReadonlyMap<string, ColourFamily> = new Map<string, ColourFamily>([
  ['#e0d15e', 'yellow'],
  ['#f0e670', 'yellow'],
  ['#f0e16e', 'yellow'],
  ['#ffed68', 'yellow'],
  ['#ffff66', 'yellow'],
  ['#5eb5e0', 'blue'],
  ['#70c5f0', 'blue'],
  ['#6ec5f0', 'blue'],
  ['#f06e6e', 'red'],
  ['#ff7e7e', 'red'],
  ['#ffabab', 'pink'],
  ['#ffbcbc', 'pink'],
  ['#979797', 'grey'],
  ['#a7a7a7', 'grey'],
  ['#b7b7b7', 'grey'],
  ['#7dcc7d', 'green'],
  ['#8ae08a', 'green'],
  ['#dedede', 'white'],
  ['#eeeeee', 'white'],
  ['#ffffff', 'white'],
  ['#fff', 'white'],
  ['#000', 'black'],
  ['#000000', 'black'],
  ['#1a1a1a', 'black'],
])

export function colourFamily(colour: string): ColourFamily {
  return FAMILIES.get(colour.trim().toLowerCase()) ?? 'other';
}

const SELECTED_YELLOW = '#f0e16e';
const MONO_COLOURED_TEXT = '#ffff66';
const MONO_BORDER = '1px solid rgba(255, 255, 255, 0.35)';
const SELECTED_BORDER = '2px solid #000';

const HIGH_CONTRAST_CHORD: Partial<Record<ColourFamily, string>> = {
  blue: '#a8d8f0',
  red: '#ffb8b8',
  pink: '#f06e6e',
  grey: '#909090',
};

/** The see-through form of a colour in the glass themes. */
export function translucent(colour: string, selected = false): string {
  switch (colourFamily(colour)) {
    case 'yellow':
      return 'rgba(255, 255, 102, 0.6)';
    case 'red':
      return 'rgba(255, 101, 102, 0.6)';
    case 'blue':
      return 'rgba(77, 199, 255, 0.6)';
    case 'grey':
      return 'rgba(120, 120, 120, 0.6)';
    case 'black':
      return selected ? 'rgba(96, 96, 96, 0.6)' : 'transparent';
    default:
      return 'rgba(128, 128, 128, 0.6)';
  }
}

function highContrast(input: ButtonLookInput, family: ColourFamily): Pick<ButtonLook, 'background' | 'text'> {
  if (input.kind === 'chord') {
    if (input.selected) return { background: '#000', text: '#ffffff' };
    return { background: HIGH_CONTRAST_CHORD[family] ?? input.colour, text: '#000' };
  }
  if (input.kind === 'function' && input.selected) return { background: '#ffffff', text: '#000' };
  return { background: input.colour, text: '#ffffff' };
}

function monoChord(input: ButtonLookInput, family: ColourFamily): Pick<ButtonLook, 'background' | 'text'> {
  const coloured = family === 'yellow' || family === 'blue' || family === 'red' || family === 'green' || family === 'white';
  const lightMono = input.theme === 5;
  if (input.selected) {
    return {
      background: lightMono ? 'rgba(0, 0, 0, 0.5)' : 'rgba(120, 120, 120, 0.6)',
      text: coloured ? MONO_COLOURED_TEXT : '#ffffff',
    };
  }
  return {
    background: lightMono ? 'rgba(255, 255, 255, 0.5)' : 'transparent',
    text: coloured ? MONO_COLOURED_TEXT : lightMono ? '#ffffff' : '#999999',
  };
}

const DARK_TEXT = '#595959';
const LIGHT_TEXT = '#ffed68';

/**
 * Whether a button that is not a chord pad stands dark in a glass theme: the
 * light theme's near-black buttons, and in the dark mono theme the see-through
 * greys and blacks over the dark wood. The dark button text is unreadable there.
 */
function darkGlassButton(input: ButtonLookInput, family: ColourFamily): boolean {
  if (input.theme === 4) return !input.selected;
  return input.theme === 3 && family !== 'yellow' && family !== 'red' && family !== 'blue';
}

function glassText(input: ButtonLookInput, family: ColourFamily): string {
  // the light theme's lit grey glass is too light for the yellow and too dark
  // for the grey text over the brightest wood; black reads on all of it
  if (input.theme === 4 && input.selected) return '#000';
  const dark = input.text.trim().toLowerCase() === DARK_TEXT;
  return dark && darkGlassButton(input, family) ? LIGHT_TEXT : input.text;
}

/**
 * The recording red of the glass themes that colour their buttons: dense
 * enough that neither the light wood washes it out nor the dark wood darkens
 * it, so the light text reads on it at more than 4.5:1 everywhere. The light
 * mono theme keeps its white glass, whose white lettering stands on its stroke.
 */
const RECORDING_GLASS = 'rgba(160, 24, 24, 0.85)';

function glass(input: ButtonLookInput, family: ColourFamily): Pick<ButtonLook, 'background' | 'text'> {
  if (input.kind === 'chord') {
    if (isMonoTheme(input.theme)) return monoChord(input, family);
    if (input.selected) return { background: 'rgba(0, 0, 0, 0.85)', text: SELECTED_YELLOW };
    if (family === 'black') return { background: translucent(input.colour), text: input.text };
    return { background: input.colour, text: '#000' };
  }
  if (input.recording && input.theme !== 5) return { background: RECORDING_GLASS, text: LIGHT_TEXT };
  const text = glassText(input, family);
  switch (input.theme) {
    case 4:
      return { background: input.selected ? 'rgba(120, 120, 120, 0.85)' : 'rgba(0, 0, 0, 0.85)', text };
    case 5:
      return { background: input.selected ? 'rgba(255, 255, 255, 0.5)' : 'rgba(255, 255, 255, 0.3)', text };
    default:
      return { background: translucent(input.colour, input.selected), text };
  }
}

function glassBlur(input: ButtonLookInput, family: ColourFamily): string {
  const strong = family === 'black' || (input.kind === 'chord' && (isMonoTheme(input.theme) || input.selected));
  return `blur(${strong ? 8 : 5}px)`;
}

function selectedBorder(input: ButtonLookInput, family: ColourFamily): boolean {
  if (!input.selected || family === 'black') return false;
  if (input.theme === 6) return input.kind !== 'chord';
  if (isGlassTheme(input.theme)) return !(input.kind === 'chord' && isMonoTheme(input.theme));
  return true;
}

export function buttonLook(input: ButtonLookInput): ButtonLook {
  const family = colourFamily(input.colour);
  const glassTheme = isGlassTheme(input.theme);
  let colours: Pick<ButtonLook, 'background' | 'text'>;
  if (input.theme === 6) colours = highContrast(input, family);
  else if (glassTheme) colours = glass(input, family);
  else colours = { background: input.background, text: input.text };

  let border: string | null = null;
  if (selectedBorder(input, family)) border = SELECTED_BORDER;
  else if (glassTheme && input.kind === 'chord' && isMonoTheme(input.theme)) border = MONO_BORDER;

  return { ...colours, border, backdropFilter: glassTheme ? glassBlur(input, family) : null };
}
