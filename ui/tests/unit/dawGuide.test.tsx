// The DAW setup guides: the markdown subset drawn as elements, the guide
// rewritten to this page's menu, split into the table's three columns, the
// platform read from the user agent, and links leaving only by web address.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cellMarkdown, GUIDES, guideTable, keepMode, MODES, platformFromUserAgent, prepareGuide, splitGuide } from '../../src/free/dawGuide/guide';
import { dawSetupOpen, DawGuideView, openGuideLink } from '../../src/free/dawGuide/DawGuideView';
import { Markdown } from '../../src/free/dawGuide/MarkdownView';
import { parseInline, parseMarkdown } from '../../src/free/dawGuide/markdown';
import { BRIDGE_GLOBAL } from '../../src/ipc/bridge';

describe('markdown', () => {
  it('parses headings, paragraphs, nested and ordered lists and tables', () => {
    const source = [
      '# Title',
      'one line',
      'joined',
      '',
      '1. first',
      '   continued',
      '   - inner a',
      '   - inner b',
      '2. second',
      '',
      '| a | b |',
      '|---|:--:|',
      '| 1 | 2 |',
      '|3|4|',
      '####### not a heading',
    ].join('\n');
    expect(parseMarkdown(source)).toEqual([
      { kind: 'heading', level: 1, text: 'Title' },
      { kind: 'paragraph', text: 'one line joined' },
      {
        kind: 'list',
        ordered: true,
        items: [
          { text: 'first continued', lists: [{ kind: 'list', ordered: false, items: [{ text: 'inner a', lists: [] }, { text: 'inner b', lists: [] }] }] },
          { text: 'second', lists: [] },
        ],
      },
      { kind: 'table', header: ['a', 'b'], rows: [['1', '2'], ['3', '4']] },
      { kind: 'paragraph', text: '####### not a heading' },
    ]);
  });

  it('keeps code literal, and emphasis only at word edges', () => {
    expect(parseInline('run `a **b**` then **go** to [site](https://x.example) or *this* but not snake*case*')).toEqual([
      { kind: 'text', text: 'run ' },
      { kind: 'code', text: 'a **b**' },
      { kind: 'text', text: ' then ' },
      { kind: 'strong', children: [{ kind: 'text', text: 'go' }] },
      { kind: 'text', text: ' to ' },
      { kind: 'link', target: 'https://x.example', children: [{ kind: 'text', text: 'site' }] },
      { kind: 'text', text: ' or ' },
      { kind: 'em', children: [{ kind: 'text', text: 'this' }] },
      { kind: 'text', text: ' but not snake*case*' },
    ]);
    expect(parseInline('*half*way')).toEqual([{ kind: 'text', text: '*half*way' }]);
  });

  afterEach(() => {
    cleanup();
    delete (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
  });

  it('draws markup as elements, never as HTML', () => {
    const { container } = render(<Markdown source={'<img src=x onerror="boom"> **bold** & `<b>`'} openLink={() => undefined} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('strong')!.textContent).toBe('bold');
    expect(container.querySelector('code')!.textContent).toBe('<b>');
    expect(container.textContent).toContain('<img src=x onerror="boom">');
  });

  it('opens web links through the shell and ignores every other target', () => {
    const opened: string[] = [];
    (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = { invoke: async () => null, opener: { open: async (url: string) => opened.push(url) } };
    render(<Markdown source="[a](https://one.example/x) [b](http://two.example) [c](/etc/passwd) [d](file:///etc/passwd) [e](javascript:alert(1))" openLink={(url) => openGuideLink(url)} />);
    for (const name of ['a', 'b', 'c', 'd', 'e']) fireEvent.click(screen.getByText(name));
    expect(opened).toEqual(['https://one.example/x', 'http://two.example']);
  });

  it('warns when the shell cannot open a link', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = { invoke: async () => null, opener: { open: async () => Promise.reject('no browser') } };
    openGuideLink('https://x.example');
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledWith('[daw guide] could not open link:', 'no browser');
    warn.mockRestore();
  });
});

describe('preparing a guide', () => {
  it.each([
    ['2. In Settings → AUDIO/MIDI → AUDIO OUTPUT: choose **X**', '2. In menu → audio out: choose **X**'],
    ['Settings → AUDIO/MIDI → OUT: pick it', 'menu → midi out: pick it'],
    ['Settings → AUDIO/MIDI → IN: pick it', 'menu → midi in: pick it'],
    ["choose it (click **refresh** if it's missing).", "choose it (reopen the menu if it's missing)."],
    ['choose it, then click **refresh** in Quiravo.', "choose it, then reopen Quiravo's menu."],
    ['choose it, click **refresh** in Quiravo.', "choose it, then reopen Quiravo's menu."],
    ['choose it; click **refresh** in Quiravo.', "choose it; reopen Quiravo's menu."],
    ['choose it; then click **refresh** in Quiravo.', "choose it; reopen Quiravo's menu."],
    ['listen to all; mute channel 1 when using multi-channel Out tracks.', 'listen to all.'],
    ['as **AUDIO OUTPUT**, **OUT** and **IN**', 'as **audio out**, **midi out** and **midi in**'],
    ['keep\n3. MULTI-CHANNEL MIDI: parts on channels\nthis', 'keep\nthis'],
  ])('%s', (source, prepared) => {
    expect(prepareGuide(source)).toBe(prepared);
  });
});

const sample = `# Quiravo + your DAW (Linux)

**For the upcoming Linux version.**

## Linux setup

### Audio to DAW
1. sink

### MIDI to DAW
1. through

### MIDI from DAW
1. back

## REAPER

### Audio to DAW
reaper audio

### MIDI to DAW
reaper midi

### MIDI from DAW
reaper back

## Troubleshooting

### Audio to DAW
- **silence**: check

### MIDI from DAW
- **stuck**: Backspace
`;

describe('splitting a guide', () => {
  it('keeps one mode per copy and parts it into head, DAW sections and tail', () => {
    const midi = splitGuide(keepMode(sample, 'MIDI from DAW'));
    expect(midi.title).toBe('Quiravo + your DAW (Linux)');
    expect(midi.head).toBe('## Linux setup\n\n### MIDI from DAW\n1. back\n');
    expect(midi.daws).toEqual([{ name: 'REAPER', body: '## REAPER\n\n### MIDI from DAW\nreaper back\n' }]);
    expect(midi.tail).toBe('## Troubleshooting\n\n### MIDI from DAW\n- **stuck**: Backspace\n');
    const toDaw = splitGuide(keepMode(sample, 'MIDI to DAW'));
    expect(toDaw.tail).toBe('## Troubleshooting\n');
    expect(cellMarkdown(toDaw.daws[0].body)).toBe('\n### MIDI to DAW\nreaper midi\n');
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'linux'],
    ['something else', 'mac'],
  ])('%s reads as %s', (agent, platform) => {
    expect(platformFromUserAgent(agent)).toBe(platform);
  });
});

describe('the shipped guides', () => {
  const daws = {
    mac: ['Logic Pro', 'GarageBand', 'Pro Tools', 'Cubase', 'Ableton Live', 'FL Studio', 'REAPER', 'Bitwig Studio', 'Fender Studio Pro (Studio One)', 'Reason'],
    windows: ['Cubase', 'Ableton Live', 'FL Studio', 'REAPER', 'Pro Tools', 'Studio One / Fender Studio Pro', 'Bitwig Studio', 'Reason', 'Cakewalk Sonar', 'Tracktion Waveform', 'Ardour'],
    linux: ['REAPER', 'Bitwig Studio', 'Ardour and Harrison Mixbus', 'Renoise', 'Tracktion Waveform', 'LMMS', 'Qtractor', 'Zrythm', 'Rosegarden', 'MusE'],
  } as const;

  it.each(Object.entries(daws))('%s lists its DAWs in order, each with all three modes', (platform, names) => {
    const table = guideTable(platform as keyof typeof daws);
    expect(table.dawNames).toEqual(names);
    for (const [i, column] of table.columns.entries()) {
      expect(column.head).toContain(`### ${MODES[i]}`);
      expect(column.tail).toContain(`### ${MODES[i]}`);
      for (const daw of column.daws) expect(daw.body, `${platform} ${daw.name}`).toContain(`### ${MODES[i]}`);
    }
  });

  it.each(Object.keys(daws))('%s: nothing of the settings pages survives preparation', (platform) => {
    const prepared = prepareGuide(GUIDES[platform as keyof typeof daws]);
    expect(prepared).not.toMatch(/MULTI-CHANNEL|Settings → AUDIO\/MIDI|\*\*(OUT|IN|AUDIO OUTPUT)\*\*|click \*\*refresh\*\*|mute channel 1/);
    expect(prepared).toContain('menu → midi out: ');
  });
});

describe('the Linux audio path', () => {
  it('has the audio out row choose the sink the first step makes, by the description the menu shows', () => {
    const guide = GUIDES.linux;
    const description = /device\.description=([^\s`]+)/.exec(guide)?.[1];
    expect(description).toBeTruthy();
    const prepared = prepareGuide(guide);
    expect(prepared).toContain(`menu → audio out: choose **${description}**`);
    // the menu offers no entry named after the sound server itself
    expect(prepared).not.toMatch(/audio out[^\n]*choose \*\*(PulseAudio|PipeWire)\*\*/);
  });
});

describe('the guide view', () => {
  afterEach(() =>
    act(() => {
      cleanup();
      dawSetupOpen.value = false;
    }),
  );

  it('shows the Linux guide under a Linux user agent and remembers the DAW chosen', () => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    dawSetupOpen.value = true;
    render(<DawGuideView />);
    expect(screen.getByText('Linux setup')).toBeTruthy();
    expect(screen.getByText('REAPER setup')).toBeTruthy();
    const layer = screen.getByTestId('daw-guide-layer');
    expect(layer.textContent).toContain('menu → midi out: choose');
    expect(layer.textContent).not.toMatch(/multi-channel|MULTI-CHANNEL/i);
    // second-level headings stay out of the cells
    expect(layer.querySelectorAll('td h2')).toHaveLength(0);
    // the page's own drop-down, not a native list
    expect(screen.getByTestId('daw-guide-choice').tagName).not.toBe('SELECT');
    fireEvent.click(screen.getByTestId('daw-guide-choice').querySelector('.dropdown-button')!);
    fireEvent.click(screen.getByRole('option', { name: 'Ardour and Harrison Mixbus' }));
    expect(screen.getByText('Ardour and Harrison Mixbus setup')).toBeTruthy();
    act(() => cleanup());
    render(<DawGuideView />);
    expect(screen.getByText('Ardour and Harrison Mixbus setup')).toBeTruthy();
    agent.mockRestore();
  });
});
