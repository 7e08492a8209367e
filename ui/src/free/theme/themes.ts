// The five UI themes, the stored choice and what each one changes on the page root.

import { signal } from '@preact/signals';
import type { PageStorage } from '../store/pageStorage';

export type ThemeId = 0 | 3 | 4 | 5 | 6;

export interface Theme {
  id: ThemeId;
  label: string;
  /** Class words on the page root. */
  classes: readonly string[];
  /** Background of the page (a colour, or the picture of a glass theme). */
  pageBackground: string;
  /** Background of the menu and the sub-pages. */
  overlayBackground: string;
  iconColour: string;
  iconHoverColour: string;
}

const DARK_WOOD = "url('/gfx/dark/wood.svg')";
const LIGHT_WOOD = "url('/gfx/light/wood.svg')";

/** In the order of the menu's theme slider. */
export const THEMES: readonly Theme[] = [
  { id: 0, label: 'default', classes: [], pageBackground: '#595959', overlayBackground: '#595959', iconColour: '#ffed68', iconHoverColour: '#000000' },
  {
    id: 3,
    label: 'dark mono',
    classes: ['theme-glass', 'theme-dark', 'theme-mono', 'has-bg-image'],
    pageBackground: DARK_WOOD,
    overlayBackground: '#292929',
    iconColour: '#ffed68',
    iconHoverColour: '#000000',
  },
  {
    id: 4,
    label: 'light',
    classes: ['theme-glass', 'theme-light', 'has-bg-image'],
    pageBackground: LIGHT_WOOD,
    overlayBackground: '#dddddd',
    iconColour: '#000000',
    iconHoverColour: '#ffed68',
  },
  {
    id: 5,
    label: 'light mono',
    classes: ['theme-glass', 'theme-light', 'theme-mono', 'has-bg-image'],
    pageBackground: LIGHT_WOOD,
    overlayBackground: '#dddddd',
    iconColour: '#000000',
    iconHoverColour: '#ffed68',
  },
  { id: 6, label: 'high contrast', classes: ['theme-highcontrast'], pageBackground: '#494949', overlayBackground: '#494949', iconColour: '#ffed68', iconHoverColour: '#000000' },
];

export function themeById(id: number): Theme | undefined {
  return THEMES.find((theme) => theme.id === id);
}

export const isGlassTheme = (id: ThemeId): boolean => id === 3 || id === 4 || id === 5;
export const isMonoTheme = (id: ThemeId): boolean => id === 3 || id === 5;

/** The current theme of the page. */
export const currentTheme = signal<ThemeId>(0);

/** A stored value counts only when it is one digit naming a listed theme. */
export function loadTheme(storage: PageStorage): ThemeId {
  const stored = storage.read('theme');
  const theme = stored !== null && /^[0-9]$/.test(stored) ? themeById(Number(stored)) : undefined;
  currentTheme.value = theme ? theme.id : 0;
  return currentTheme.value;
}

/** Selects and stores a listed theme; any other id changes nothing. */
export function chooseTheme(id: number, storage: PageStorage): boolean {
  const theme = themeById(id);
  if (!theme) return false;
  currentTheme.value = theme.id;
  storage.write('theme', String(theme.id));
  return true;
}

/** The document body's background and class for a theme. */
export function applyThemeToBody(body: HTMLElement, id: ThemeId): void {
  const theme = themeById(id) ?? THEMES[0];
  body.style.background = isGlassTheme(theme.id) ? 'transparent' : theme.pageBackground;
  body.classList.toggle('body-highcontrast', theme.id === 6);
}
