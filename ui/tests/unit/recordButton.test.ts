// The recording button's lettering against its face, in every theme and every
// state the button shows, over everything that can lie behind it: the page
// colour, or any colour of the glass themes' wood.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { recordButtonColours, surfaceButtonLook } from '../../src/free/components/PlayingSurface';
import { THEMES, type Theme } from '../../src/free/theme/themes';
import { contrast, over, parseColour, woodColours, type Rgb } from '../support/contrast';

const READABLE = 4.5;

function behind(theme: Theme): Rgb[] {
  if (theme.pageBackground.startsWith('url(')) return woodColours(theme.classes.includes('theme-light') ? 'light' : 'dark');
  return [parseColour(theme.pageBackground).rgb];
}

// The light mono theme letters its pads white on a stroke of 60 % black; the
// style sheet holds the rule, read here so the check follows it.
const MONO_LIGHT_STROKE = (() => {
  const css = readFileSync(join(__dirname, '..', '..', 'src', 'styles', 'main.css'), 'utf8');
  const rule = /\.theme-light\.theme-mono :where\([^)]*\.pad-face[^)]*\)\s*\{([^}]*)\}/.exec(css);
  const stroke = rule && /-webkit-text-stroke:\s*\d+px\s+(rgba?\([^)]*\)|#[0-9a-f]+)/i.exec(rule[1]);
  const fill = rule && /(?:^|;)\s*color:\s*([^;]+);/.exec(rule[1]);
  if (!stroke || !fill) throw new Error('no light mono pad lettering rule in main.css');
  return { fill: fill[1].trim(), stroke: stroke[1] };
})();

const STATES = [
  ['idle', false, false],
  ['lit black (menu open, a take looping, the armed blink)', true, false],
  ['red (recording)', true, true],
] as const;

describe('the recording button', () => {
  const cases = THEMES.flatMap((theme) => STATES.map(([state, lit, red]) => [theme.label, state, theme, lit, red] as const));
  it.each(cases)('%s theme, %s: its text reads at 4.5:1 or more', (_label, _state, theme, lit, red) => {
    const look = surfaceButtonLook(theme.id, { kind: 'function', lit, ...recordButtonColours(red) });
    let worst = Infinity;
    let where = '';
    for (const under of behind(theme)) {
      const face = over(look.background, under);
      const [text, ground] =
        theme.id === 5 ? [over(MONO_LIGHT_STROKE.fill, face), over(MONO_LIGHT_STROKE.stroke, face)] : [over(look.text, face), face];
      const ratio = contrast(text, ground);
      if (ratio < worst) [worst, where] = [ratio, `${look.text} on ${look.background} over rgb(${under.map(Math.round).join(', ')})`];
    }
    expect(worst, where).toBeGreaterThanOrEqual(READABLE);
  });

  it.each(THEMES.filter((t) => t.id !== 5 && t.id !== 6).map((t) => [t.label, t] as const))('%s theme: its recording face is red', (_label, theme) => {
    const { rgb, alpha } = parseColour(surfaceButtonLook(theme.id, { kind: 'function', lit: true, ...recordButtonColours(true) }).background);
    expect(alpha).toBeGreaterThan(0.5);
    expect(rgb[0]).toBeGreaterThan(2 * Math.max(rgb[1], rgb[2]));
  });
});
