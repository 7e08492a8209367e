// Colour arithmetic for readability checks: CSS colours as the page writes
// them, laying a translucent colour over what lies behind it, and the contrast
// ratio of two colours by their relative luminance.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export type Rgb = readonly [number, number, number];

interface Rgba {
  rgb: Rgb;
  alpha: number;
}

/** "#rgb", "#rrggbb", "rgb(…)", "rgba(…)" or "transparent". */
export function parseColour(css: string): Rgba {
  const text = css.trim().toLowerCase();
  if (text === 'transparent') return { rgb: [0, 0, 0], alpha: 0 };
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
  if (short) return { rgb: [1, 2, 3].map((i) => parseInt(short[i] + short[i], 16)) as unknown as Rgb, alpha: 1 };
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(text);
  if (long) return { rgb: [1, 2, 3].map((i) => parseInt(long[i], 16)) as unknown as Rgb, alpha: 1 };
  const fn = /^rgba?\(([^)]*)\)$/.exec(text);
  if (!fn) throw new Error(`not a colour: ${css}`);
  const [r, g, b, a = 1] = fn[1].split(',').map(Number);
  return { rgb: [r, g, b], alpha: a };
}

/** `top` laid over the opaque `under`. */
export function over(top: string, under: Rgb): Rgb {
  const { rgb, alpha } = parseColour(top);
  return rgb.map((v, i) => v * alpha + under[i] * (1 - alpha)) as unknown as Rgb;
}

function luminance(rgb: Rgb): number {
  const channel = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * Colours of a wood picture of the page, from its noise at 0 to 1 in `steps`
 * steps: the picture maps one noise channel through a colour matrix, so these
 * span every colour it can show.
 */
export function woodColours(theme: 'dark' | 'light', steps = 20): Rgb[] {
  const svg = readFileSync(join(__dirname, '..', '..', 'public', 'gfx', theme, 'wood.svg'), 'utf8');
  const values = /feColorMatrix[^>]*values="([^"]+)"/.exec(svg);
  if (!values) throw new Error(`no colour matrix in the ${theme} wood`);
  const m = values[1].trim().split(/\s+/).map(Number);
  const colours: Rgb[] = [];
  for (let i = 0; i <= steps; i += 1) {
    const n = i / steps;
    colours.push([0, 1, 2].map((row) => Math.min(1, Math.max(0, m[row * 5] * n + m[row * 5 + 4])) * 255) as unknown as Rgb);
  }
  return colours;
}
