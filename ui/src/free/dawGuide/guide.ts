// The DAW setup guides: the platform's document prepared for this page's menu
// wording, then split into the three columns of the guide's table (audio to
// the DAW, MIDI to the DAW, MIDI from the DAW), each with its setup head, one
// part per DAW and the troubleshooting tail.

import linuxGuide from '../../../data/dawGuides/GUIDE-linux.md';
import macGuide from '../../../data/dawGuides/GUIDE-mac.md';
import windowsGuide from '../../../data/dawGuides/GUIDE-windows.md';

export type GuidePlatform = 'mac' | 'windows' | 'linux';

export const MODES = ['Audio to DAW', 'MIDI to DAW', 'MIDI from DAW'] as const;

export const PLATFORM_NAMES: Record<GuidePlatform, string> = { mac: 'MacOS', windows: 'Windows', linux: 'Linux' };

export const GUIDES: Record<GuidePlatform, string> = { mac: macGuide, windows: windowsGuide, linux: linuxGuide };

export function platformFromUserAgent(userAgent: string): GuidePlatform {
  if (userAgent.includes('Mac')) return 'mac';
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Linux') || userAgent.includes('X11')) return 'linux';
  return 'mac';
}

const MENU_ROWS: Record<string, string> = { 'AUDIO OUTPUT': 'audio out', OUT: 'midi out', IN: 'midi in' };

/** The guide in this page's wording: the menu's rows instead of the settings pages, no multi-channel lines. */
export function prepareGuide(source: string): string {
  return source
    .split(/\r\n|\r|\n/)
    .filter((line) => !line.includes('MULTI-CHANNEL MIDI'))
    .join('\n')
    .replace(/Settings → AUDIO\/MIDI → (AUDIO OUTPUT|OUT|IN): /g, (_, row: string) => `menu → ${MENU_ROWS[row]}: `)
    .split(" (click **refresh** if it's missing)")
    .join(" (reopen the menu if it's missing)")
    .replace(/([,;]) (?:then )?click \*\*refresh\*\* in Quiravo\./g, (_, mark: string) =>
      mark === ',' ? ", then reopen Quiravo's menu." : "; reopen Quiravo's menu.",
    )
    .split('; mute channel 1 when using multi-channel Out tracks')
    .join('')
    .replace(/\*\*(AUDIO OUTPUT|OUT|IN)\*\*/g, (_, row: string) => `**${MENU_ROWS[row]}**`);
}

const headingOf = (line: string): { level: number; text: string } | null => {
  const m = /^(#{1,6})\s+(.*)$/.exec(line);
  return m ? { level: m[1].length, text: m[2].trim() } : null;
};

/** The guide without the subsections of the other two modes. */
export function keepMode(guide: string, mode: (typeof MODES)[number]): string {
  const others = MODES.filter((m) => m !== mode).map((m) => m.toLowerCase());
  let dropping = false;
  const kept: string[] = [];
  for (const line of guide.split('\n')) {
    const heading = headingOf(line);
    if (heading && heading.level <= 3) dropping = heading.level === 3 && others.includes(heading.text.toLowerCase());
    if (!dropping) kept.push(line);
  }
  return kept.join('\n');
}

export interface GuideParts {
  title: string;
  head: string;
  daws: Array<{ name: string; body: string }>;
  tail: string;
}

const HEAD = /^(one-time|macos|windows|linux) setup$/i;
const TAIL = /^(what you can record|expected capabilities|troubleshooting|further reading)$/i;

/** Title, head sections, one section per DAW and the tail, each as markdown. */
export function splitGuide(guide: string): GuideParts {
  const parts: GuideParts = { title: '', head: '', daws: [], tail: '' };
  let target: string[] | null = null;
  const head: string[] = [];
  const tail: string[] = [];
  const daws: Array<{ name: string; lines: string[] }> = [];
  let inTail = false;
  for (const line of guide.split('\n')) {
    const heading = headingOf(line);
    if (heading?.level === 1 && !parts.title) {
      parts.title = heading.text;
      continue;
    }
    if (heading?.level === 2) {
      if (!inTail && TAIL.test(heading.text)) inTail = true;
      if (inTail) target = tail;
      else if (daws.length === 0 && HEAD.test(heading.text)) target = head;
      else {
        daws.push({ name: heading.text, lines: [] });
        target = daws[daws.length - 1].lines;
      }
    }
    target?.push(line);
  }
  parts.head = head.join('\n');
  parts.tail = tail.join('\n');
  parts.daws = daws.map((d) => ({ name: d.name, body: d.lines.join('\n') }));
  return parts;
}

export interface GuideTable {
  platform: GuidePlatform;
  /** One per mode, in the order of MODES. */
  columns: GuideParts[];
  /** The DAW names of the first mode, for the drop-down. */
  dawNames: string[];
}

export function guideTable(platform: GuidePlatform, source: string = GUIDES[platform]): GuideTable {
  const prepared = prepareGuide(source);
  const columns = MODES.map((mode) => splitGuide(keepMode(prepared, mode)));
  return { platform, columns, dawNames: columns[0].daws.map((d) => d.name) };
}

/** Markdown of a cell, without its second-level headings. */
export function cellMarkdown(markdown: string): string {
  return markdown
    .split('\n')
    .filter((line) => headingOf(line)?.level !== 2)
    .join('\n');
}

const chosenDaw = new Map<GuidePlatform, string>();

/** The DAW last chosen for this platform while the page runs, else the first. */
export function currentDaw(table: GuideTable): string {
  const chosen = chosenDaw.get(table.platform);
  return chosen !== undefined && table.dawNames.includes(chosen) ? chosen : (table.dawNames[0] ?? '');
}

export function chooseDaw(platform: GuidePlatform, name: string): void {
  chosenDaw.set(platform, name);
}
