// Browser tests of the MIDI side of the page, run by run.mjs with its page
// helpers: the MIDI map editor (edits kept over a reload, reset, the 4 × 4 pads'
// start list, Escape), MIDI input played through the map, and the settings
// menu's LED protocol list bringing a controller's map along and lighting it.
// Screenshots: the editor in each theme.

import { join } from 'node:path';
import { dropdownHelpers } from './dropdowns.mjs';

/** The page's own settings: what a reload of the page would read. */
const STORED_PREFIX = 'quiravo-free.';

export async function midiMapTests(h) {
  const { test, check, waitFor, openPage, playingPage, sent, sleep, base, out } = h;

  const testId = (id) => `[data-testid="${id}"]`;
  const fnText = (page, note) => page.textContent(testId(`free-midi-fn-${note}`));
  const dropdowns = dropdownHelpers(waitFor);
  const { dropdownText, optionLabels } = dropdowns;
  const choose = async (page, id, label) => {
    await dropdowns.choose(page, id, label);
    await waitFor(page, () => !document.querySelector('.dropdown-backdrop'));
  };
  const stored = (page) =>
    page.evaluate((prefix) => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith(prefix)).map((k) => [k, localStorage.getItem(k)])), STORED_PREFIX);
  const openEditor = async (page) => {
    await page.click('.logo-button');
    await waitFor(page, () => !!document.querySelector('[data-testid="free-menu"]'));
    await waitFor(page, () => !document.querySelector('[data-testid="free-midi-map-edit"]').disabled);
    await page.click(testId('free-midi-map-edit'));
    await waitFor(page, () => !!document.querySelector('[data-testid="free-midi-map-editor"]'));
  };
  const noteOn = (page, note, velocity = 100, port = 'Keys') =>
    page.evaluate(([n, v, p]) => window.__mockShell.fire('midi-input', { timestamp: 1, status: 144, note: n, velocity: v, port: p, channel: 0 }), [note, velocity, port]);
  const noteOff = (page, note, port = 'Keys') =>
    page.evaluate(([n, p]) => window.__mockShell.fire('midi-input', { timestamp: 2, status: 128, note: n, velocity: 0, port: p, channel: 0 }), [note, port]);
  /** Scrolls the editor so that a note's row is at the top. */
  const showRow = (page, note) => page.$eval(`.midi-map-row[data-note="${note}"]`, (row) => row.scrollIntoView({ block: 'start' }));
  const shot = async (page, name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, name) });
  };

  await test('midi map: the editor opens at its first mapped note, and its header with the close button stays in view', async () => {
    const { page, errors } = await playingPage();
    await openEditor(page);
    const view = () =>
      page.evaluate(() => {
        const head = document.querySelector('.midi-map-head').getBoundingClientRect();
        const close = document.querySelector('[data-testid="free-midi-map-close"]');
        const c = close.getBoundingClientRect();
        const mapped = document.querySelector('.midi-map-row:has(.midi-map-clear)');
        const row = mapped.getBoundingClientRect();
        return {
          closeShown: document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2) === close,
          note: Number(mapped.dataset.note),
          rowShown: row.top >= head.bottom - 1 && row.bottom <= innerHeight,
        };
      });
    const opened = await view();
    check(opened.rowShown, `the first mapped note ${opened.note} is not in view`);
    check(opened.closeShown, 'the close button is hidden at the start');
    await page.$eval('[data-testid="free-midi-map-editor"]', (layer) => (layer.scrollTop = layer.scrollHeight));
    check((await view()).closeShown, 'the close button scrolled away');
    await page.click('[data-testid="free-midi-map-close"]');
    await waitFor(page, () => !document.querySelector('[data-testid="free-midi-map-editor"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('midi map: edits in the editor are kept over a reload, play through the map, and "reset" clears them', async () => {
    const first = await playingPage();
    await openEditor(first.page);
    check((await first.page.textContent('.midi-map-title')) === 'midi device map', 'title');
    check((await dropdownText(first.page, 'free-midi-map-preset')) === 'keyboard (25+ keys)', 'the default preset shows');
    check((await fnText(first.page, 61)) === '×chord 6', `note 61 "${await fnText(first.page, 61)}"`);
    await first.page.click(testId('free-midi-clear-61'));
    await choose(first.page, 'free-midi-pick-fn-20', 'esc kill all');
    await choose(first.page, 'free-midi-pick-chord-5', '^5');
    await waitFor(first.page, () => document.querySelector('[data-testid="free-midi-fn-5"]').textContent === '×^5');
    check((await dropdownText(first.page, 'free-midi-map-preset')) === 'custom', 'an edit makes the map custom');
    const saved = await stored(first.page);
    const map = JSON.parse(saved['quiravo-free.midiMap']);
    check(map[61] === undefined && map[20] === 'esc' && map[5] === '^5' && saved['quiravo-free.midiMapPreset'] === 'custom', `stored ${JSON.stringify(saved)}`);
    check(saved['quiravo-free.midiMapBase'] === 'default', 'the base stays the default');
    check(first.errors.length === 0, `page errors: ${first.errors}`);
    await first.page.close();

    // a new page over what the first one stored
    const { page, errors } = await playingPage({ storage: saved });
    // unmapped now: note 61 plays itself; note 60 still plays the low riff pad
    await noteOn(page, 61, 90);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_press'));
    const [direct] = await sent(page, 'free_press');
    check(JSON.stringify(direct.source) === JSON.stringify({ kind: 'note', note: 61 }) && direct.velocities.length === 1, `direct press ${JSON.stringify(direct)}`);
    await noteOff(page, 61);
    await noteOn(page, 60);
    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'free_press').length === 2);
    const low = (await sent(page, 'free_press'))[1];
    check(JSON.stringify(low.source.pads) === '[1]', `note 60 source ${JSON.stringify(low.source)}`);
    await noteOff(page, 60);

    await openEditor(page);
    check((await dropdownText(page, 'free-midi-map-preset')) === 'custom', 'custom after the reload');
    check((await fnText(page, 20)) === '×esc kill all' && (await fnText(page, 5)) === '×^5', 'the new entries are back');
    check(!(await page.isVisible(testId('free-midi-clear-61'))) && (await page.isVisible(testId('free-midi-pick-melody-61'))), 'note 61 stays cleared');
    await shot(page, 'midi-map-default.png');
    await showRow(page, 75);
    await shot(page, 'midi-map-default-rows.png');

    await page.click(testId('free-midi-map-reset'));
    await waitFor(page, () => document.querySelector('[data-testid="free-midi-fn-61"]').textContent === '×chord 6');
    check((await dropdownText(page, 'free-midi-map-preset')) === 'keyboard (25+ keys)', 'reset shows the default preset');
    check(!(await page.isVisible(testId('free-midi-clear-20'))), 'reset clears the new entries');
    const after = await stored(page);
    const left = ['midiMap', 'midiMapPreset', 'midiMapBase', 'midiMapPads4Start', 'midiDirect'].filter((k) => `quiravo-free.${k}` in after);
    check(left.length === 0, `reset left ${left}`);

    // Escape closes the editor before the menu
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="free-midi-map-editor"]'));
    check(await page.isVisible(testId('free-menu')), 'the menu stays after the editor closes');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('midi map: "4x4 pads" offers every start note and moves the pads to the one chosen', async () => {
    const { page, errors } = await playingPage();
    await openEditor(page);
    check(!(await page.isVisible(testId('free-midi-map-pads4-start'))), 'no start list before "4x4 pads"');
    await choose(page, 'free-midi-map-preset', '4x4 pads');
    check((await dropdownText(page, 'free-midi-map-pads4-start')) === 'C2 (36)', 'the start shows C2 (36)');
    const labels = await optionLabels(page, 'free-midi-map-pads4-start');
    check(labels.length === 113 && labels[0] === 'C-1 (0)' && labels[36] === 'C2 (36)' && labels[49] === 'C♯3 (49)' && labels[112] === 'E8 (112)', `starts ${labels.slice(0, 3)} … ${labels.slice(-2)} (${labels.length})`);
    await choose(page, 'free-midi-map-pads4-start', 'C3 (48)');
    await waitFor(page, () => document.querySelector('[data-testid="free-midi-fn-48"]')?.textContent === '×space bass');
    check((await fnText(page, 63)) === '×cmd0 rec' && (await fnText(page, 52)) === '×chord 1', 'the pads moved to 48');
    check(!(await page.isVisible(testId('free-midi-clear-36'))) && !(await page.isVisible(testId('free-midi-clear-64'))), 'only the sixteen pads are mapped');
    const saved = await stored(page);
    check(saved['quiravo-free.midiMapPads4Start'] === '48' && saved['quiravo-free.midiMapPreset'] === 'pads4', `stored ${JSON.stringify(saved)}`);
    await shot(page, 'midi-map-pads4.png');

    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="free-menu"]'));
    await page.evaluate(() => (window.__mockShell.calls.length = 0));
    await noteOn(page, 52);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_press'));
    const [press] = await sent(page, 'free_press');
    check(press.source.token?.chord === 0 && press.velocities.length >= 3, `pad 52 plays chord 1: ${JSON.stringify(press)}`);
    await noteOff(page, 52);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('led protocol: "fire" brings the Fire\'s map and lights its pads; "note" leaves the map', async () => {
    const script = { midi_list_ports: { result: { inputs: ['FL STUDIO FIRE'], outputs: ['Synth Module', 'FL STUDIO FIRE'] } } };
    const { page, errors } = await playingPage({ script });
    await page.click('.logo-button');
    await waitFor(page, () => !!document.querySelector('[data-testid="free-menu"]'));
    check((await dropdownText(page, 'free-menu-lights')) === 'off', 'the protocol starts off');

    await choose(page, 'free-menu-lights', 'generic style (note colours)');
    const afterNote = await stored(page);
    check(afterNote['quiravo-free.lights'] === 'note' && afterNote['quiravo-free.midiMap'] === undefined, `"note" changed the map: ${JSON.stringify(afterNote)}`);
    // no MIDI input known yet: no port for the generic style, nothing lit
    await sleep(300);
    check((await sent(page, 'midi_send')).length === 0, 'the generic style lit a port without an input');

    await choose(page, 'free-menu-lights', 'akai fire style');
    const afterFire = await stored(page);
    check(afterFire['quiravo-free.lights'] === 'fire' && afterFire['quiravo-free.midiMapPreset'] === 'fire', `stored ${JSON.stringify(afterFire)}`);
    check(JSON.parse(afterFire['quiravo-free.midiMap'])[44] === 'esc', 'the Fire map is stored');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'midi_send' && c.args.data[0] === 0xf0));
    const sends = await sent(page, 'midi_send');
    check(sends.every((s) => s.port === 'FL STUDIO FIRE'), `ports ${[...new Set(sends.map((s) => s.port))]}`);
    const pads = sends.find((s) => s.data[0] === 0xf0).data;
    check(JSON.stringify(pads.slice(0, 5)) === JSON.stringify([0xf0, 0x47, 0x7f, 0x43, 0x65]) && pads.at(-1) === 0xf7, `pad message ${pads.slice(0, 8)}`);
    await page.click(testId('free-midi-map-edit'));
    await waitFor(page, () => !!document.querySelector('[data-testid="free-midi-map-editor"]'));
    check((await dropdownText(page, 'free-midi-map-preset')) === 'akai fire', 'the editor shows the Fire map');
    check((await fnText(page, 117)) === '×mel 4' && (await fnText(page, 54)) === '×bass +2', `pads 117 and 54: "${await fnText(page, 117)}", "${await fnText(page, 54)}"`);
    await page.click(testId('free-midi-map-close'));
    await waitFor(page, () => !document.querySelector('[data-testid="free-midi-map-editor"]'));

    // "direct play" is the MIDI side's too
    await page.click(testId('free-midi-direct'));
    check((await page.evaluate(() => localStorage.getItem('quiravo-free.midiDirect'))) === '1', 'direct play stored');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  for (const [theme, name] of [
    ['3', 'dark-mono'],
    ['4', 'light'],
    ['5', 'light-mono'],
    ['6', 'high-contrast'],
  ]) {
    await test(`midi map: the editor in the ${name} theme, with screenshot`, async () => {
      const { page, errors } = await openPage({ storage: { 'quiravo-free.theme': theme } });
      await page.goto(`${base}/index.html`);
      await waitFor(page, () => window.__startOver());
      await openEditor(page);
      const [menu, editor] = await page.evaluate(() =>
        ['free-menu', 'free-midi-map-editor'].map((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`)).backgroundColor),
      );
      check(menu === editor, `the editor's background ${editor} is not the menu's ${menu}`);
      // the top of the editor covers the menu
      const onTop = await page.evaluate(() => {
        const title = document.querySelector('.midi-map-title').getBoundingClientRect();
        return document.elementFromPoint(title.left + 4, title.top + title.height / 2)?.closest('[data-testid]')?.dataset.testid;
      });
      check(onTop === 'free-midi-map-editor', `the title is covered by ${onTop}`);
      // the pickers of unassigned notes are drawn by the page: a native box
      // (near-white in the desktop's look) would sit under their yellow text
      const pickers = await page.$$eval('.midi-map-picker', (all) =>
        all.map((p) => {
          const style = getComputedStyle(p);
          return [style.appearance, style.backgroundColor].join(' ');
        }),
      );
      const native = pickers.filter((p) => !p.startsWith('none '));
      check(pickers.length > 0 && native.length === 0, `pickers in the native look: ${native.length} of ${pickers.length} (${native[0]})`);
      await shot(page, `midi-map-${name}.png`);
      await showRow(page, 70);
      await shot(page, `midi-map-${name}-rows.png`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }
}
