// Browser tests of the settings menu, the window's strip and close button over
// the layers it opens and over the dialogs, the dialogs above those layers, the
// device settings at page start, the bug-report dialog and the application
// menu's items, run by run.mjs with its page helpers. Screenshots: the menu in the default, light and high-contrast
// themes, and the bug report after a failed send.

import { join } from 'node:path';
import { dropdownHelpers } from './dropdowns.mjs';

const DEVICES = {
  list_output_devices: { result: ['Built-in Output', 'USB DAC'] },
  get_output_device: { result: 'USB DAC' },
  get_midi_input_ports: { result: ['Keystation 49 MIDI In', 'IAC Quiravo'] },
  get_midi_virtual_input_ports: { result: ['IAC Quiravo'] },
  get_midi_ports: { result: ['Launchpad X LPX DAW Out', 'Synth Module MIDI Out', 'Quiravo Loop'] },
};

const MENU_READS = ['list_output_devices', 'get_output_device', 'refresh_midi_input', 'get_midi_input_ports', 'get_midi_virtual_input_ports', 'refresh_midi_ports', 'get_midi_ports'];

export async function settingsMenuTests(h) {
  const { test, check, waitFor, openPage, playingPage, calls, sent, sleep, base, out } = h;

  const testId = (id) => `[data-testid="${id}"]`;
  const shown = (page, id) => page.isVisible(testId(id));
  const { dropdownText, optionLabels, choose } = dropdownHelpers(waitFor);
  const storedDevices = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quiravo-free.devices') ?? 'null'));
  const openMenu = async (page) => {
    await page.click('.logo-button');
    await waitFor(page, () => !!document.querySelector('[data-testid="free-menu"]'));
  };
  /** A note key pressed now plays nothing. */
  const checkKeysSilent = async (page, message) => {
    await page.keyboard.down('Digit3');
    await page.keyboard.up('Digit3');
    await sleep(100);
    check((await calls(page, 'free_press')).length === 0, message);
  };
  const shot = async (page, name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, name) });
  };

  await test('device settings: the page start applies the stored choices', async () => {
    const { page } = await openPage({
      script: DEVICES,
      storage: { 'quiravo-free.devices': JSON.stringify({ audioOut: 'USB DAC', midiOut: '', midiOutChannel: 4 }) },
    });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_set_midi_out_channel'));
    const restore = await page.evaluate(() =>
      window.__mockShell.calls.filter((c) => /^(set_output_device|set_midi_|free_set_midi_out_channel|get_midi_ports|refresh_midi_ports)/.test(c.command)).map((c) => [c.command, c.args]),
    );
    check(
      JSON.stringify(restore) ===
        JSON.stringify([
          ['set_output_device', { name: 'USB DAC' }],
          ['set_midi_input_port', { port: null }],
          ['set_midi_output_port', { port: null }],
          ['free_set_midi_out_channel', { channel: 4 }],
        ]),
      `restore ${JSON.stringify(restore)}`,
    );
    await page.close();
  });

  await test('settings menu: reads the devices on opening; the rows send their commands and store the choices', async () => {
    const { page, errors } = await playingPage({ script: DEVICES });
    await openMenu(page);
    await waitFor(page, (reads) => reads.every((name) => window.__mockShell.calls.some((c) => c.command === name)), MENU_READS);
    await waitFor(page, () => document.querySelector('[data-testid="free-midi-out"] .dropdown-button')?.textContent === 'out: Quiravo Loop');
    check((await dropdownText(page, 'free-audio-out')) === 'USB DAC', 'the audio row shows the current device');
    check((await dropdownText(page, 'free-midi-in')) === 'in: all real ports', 'nothing stored: all real ports');
    const inputs = await optionLabels(page, 'free-midi-in');
    check(JSON.stringify(inputs) === JSON.stringify(['in: all real ports', 'in: IAC Quiravo (virtual)', 'in: Keystation 49']), `inputs ${inputs}`);
    const outputs = await optionLabels(page, 'free-midi-out');
    check(JSON.stringify(outputs) === JSON.stringify(['out: all ports', 'out: Quiravo Loop', 'out: Synth Module']), `outputs ${outputs}`);
    check(await shown(page, 'free-menu'), 'Escape on an open list closes the list only');
    await shot(page, 'menu-default.png');

    await choose(page, 'free-midi-in', 'in: Keystation 49');
    await choose(page, 'free-midi-out', 'out: all ports');
    await choose(page, 'free-midi-out-channel', 'ch 5');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_set_midi_out_channel'));
    check(JSON.stringify(await sent(page, 'set_midi_input_port')) === JSON.stringify([{ port: 'Keystation 49 MIDI In' }]), 'input sent');
    check(JSON.stringify(await sent(page, 'set_midi_output_port')) === JSON.stringify([{ port: null }]), 'all outputs sent as null');
    check(JSON.stringify(await sent(page, 'free_set_midi_out_channel')) === JSON.stringify([{ channel: 5 }]), 'channel sent');
    const stored = await storedDevices(page);
    check(stored.midiIn === 'Keystation 49 MIDI In' && stored.midiOut === '' && stored.midiOutChannel === 5, `stored ${JSON.stringify(stored)}`);

    check(!(await shown(page, 'free-audio-restart')), 'no restart note before a change');
    await choose(page, 'free-audio-out', 'system default');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'set_output_device'));
    check(JSON.stringify(await sent(page, 'set_output_device')) === JSON.stringify([{ name: null }]), 'system default goes as null');
    check((await page.textContent(testId('free-audio-restart'))) === 'restart to apply', 'restart note shown');
    check((await storedDevices(page)).audioOut === null, 'system default stored as null');

    // the sliders: chord trigger and theme
    await page.$eval(testId('free-menu-trigger'), (el) => {
      el.value = '1';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    check((await page.textContent(testId('free-menu-trigger-value'))) === 'bass only', 'trigger shown as bass only');
    check((await page.evaluate(() => localStorage.getItem('quiravo-free.chordTrigger'))) === 'bass', 'trigger stored');
    await page.$eval(testId('free-menu-theme'), (el) => {
      el.value = '4';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    check((await page.textContent(testId('free-menu-theme-value'))) === 'high contrast', 'theme label');
    check(await page.evaluate(() => document.querySelector('.page-root').classList.contains('theme-highcontrast')), 'theme applied');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  for (const [theme, name] of [
    ['4', 'light'],
    ['6', 'high-contrast'],
  ]) {
    await test(`settings menu: screenshot in the ${name} theme`, async () => {
      const { page, errors } = await playingPage({ script: DEVICES, storage: { 'quiravo-free.theme': theme } });
      await openMenu(page);
      await waitFor(page, () => document.querySelector('[data-testid="free-midi-out"] .dropdown-button')?.textContent === 'out: Quiravo Loop');
      const background = await page.$eval(testId('free-menu'), (e) => getComputedStyle(e).backgroundColor);
      const expected = theme === '4' ? 'rgb(221, 221, 221)' : 'rgb(73, 73, 73)';
      check(background === expected, `overlay background ${background}`);
      await shot(page, `menu-${name}.png`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  // Names as long as real ones: a sound server's sink descriptions, ports with
  // their client's name.
  const LONG_NAMES = {
    ...DEVICES,
    list_output_devices: { result: ['Built-in Audio Analog Stereo', 'Quiravo-to-DAW', 'USB Audio Interface Line Out 3-4', 'HDMI / DisplayPort 2 Output'] },
    get_output_device: { result: 'Quiravo-to-DAW' },
    get_midi_ports: { result: ['Launchpad X LPX DAW Out', 'Quiravo-to-DAW Through Port-0', 'Synth Module MIDI Out', 'Quiravo Loop'] },
  };
  for (const [theme, name] of [['0', 'default'], ['3', 'dark-mono'], ['4', 'light'], ['5', 'light-mono'], ['6', 'high-contrast']]) {
    await test(`settings menu: every list shows its labels whole, opens below when it fits and its last option takes a click (${name})`, async () => {
      const { page, errors } = await playingPage({ script: LONG_NAMES, storage: { 'quiravo-free.theme': theme } });
      await openMenu(page);
      await waitFor(page, () => document.querySelector('[data-testid="free-audio-out"] .dropdown-button')?.textContent === 'Quiravo-to-DAW');
      const ids = await page.$$eval('[data-testid="free-menu"] .dropdown[data-testid]', (all) => all.map((d) => d.dataset.testid));
      check(ids.length >= 4, `drop-downs in the menu: ${ids}`);
      for (const id of ids) {
        await page.click(`${testId(id)} .dropdown-button`);
        await waitFor(page, () => !!document.querySelector('.dropdown-backdrop [role="option"]'));
        // as the player sees it: once the fonts the labels use have loaded
        await page.evaluate(() => document.fonts.ready);
        const seen = await page.evaluate((id) => {
          const button = document.querySelector(`[data-testid="${id}"] .dropdown-button`).getBoundingClientRect();
          const list = document.querySelector('.dropdown-backdrop .dropdown-list');
          const items = [...list.querySelectorAll('[role="option"]')];
          const box = list.getBoundingClientRect();
          const fitsBelow = innerHeight - button.bottom - 8 >= items.length * 30 + 8;
          const last = items[items.length - 1];
          last.scrollIntoView({ block: 'nearest' });
          const r = last.getBoundingClientRect();
          return {
            // a copy at its own width, since a label cut with an ellipsis reports no overflow
            cut: items.filter((i) => {
              const copy = i.cloneNode(true);
              copy.style.cssText = 'position: absolute; visibility: hidden; width: max-content; overflow: visible';
              list.append(copy);
              const whole = copy.getBoundingClientRect().width;
              copy.remove();
              return whole > i.getBoundingClientRect().width + 0.01;
            }).map((i) => i.textContent),
            sideways: list.scrollWidth > list.clientWidth,
            fitsBelow,
            below: box.top >= button.bottom - 1,
            lastOnTop: document.elementFromPoint(r.left + r.width / 2, r.bottom - 3) === last,
            lastLabel: last.textContent,
          };
        }, id);
        await shot(page, `menu-list-${id}-${name}.png`);
        check(seen.cut.length === 0, `${id}: labels cut: ${seen.cut}`);
        check(!seen.sideways, `${id}: the list scrolls sideways`);
        if (seen.fitsBelow) check(seen.below, `${id}: the list opened upward with room below`);
        check(seen.lastOnTop, `${id}: the last option "${seen.lastLabel}" is covered`);
        await page.click(`.dropdown-backdrop [role="option"]:text-is("${seen.lastLabel}")`);
        await waitFor(page, () => !document.querySelector('.dropdown-backdrop'));
        check((await dropdownText(page, id)) === seen.lastLabel, `${id}: a click on the last option chose "${await dropdownText(page, id)}"`);
      }
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  await test('settings menu: with the menu open the top strip still drags the window and "×" closes the menu, then the window', async () => {
    const { page, errors } = await playingPage({ script: DEVICES });
    await openMenu(page);
    const { strip, close } = await page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const s = box(document.querySelector('.window-drag-region'));
      const c = box(document.querySelector('button[aria-label="Close window"]'));
      return { strip: { left: s.left, right: s.right, y: s.top + s.height / 2 }, close: { x: c.left + c.width / 2, y: c.top + c.height / 2 } };
    });
    for (const x of [strip.left + 10, (strip.left + strip.right) / 2, strip.right - 10]) {
      const before = (await calls(page, 'plugin:window|start_dragging')).length;
      await page.mouse.move(x, strip.y);
      await page.mouse.down();
      await page.mouse.up();
      const on = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.className, [x, strip.y]);
      check((await calls(page, 'plugin:window|start_dragging')).length === before + 1, `a press at (${x}, ${strip.y}) on "${on}" started no drag`);
    }
    await page.mouse.click(close.x, close.y);
    await waitFor(page, () => !document.querySelector('[data-testid="free-menu"]'));
    check((await calls(page, 'plugin:window|close')).length === 0, 'the first "×" closed the window, not the menu');
    await page.mouse.click(close.x, close.y);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'plugin:window|close'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  // The full-window layers a musician opens from the menu. Presses go to the
  // points where the strip and the "×" are drawn, so whatever lies over them
  // takes the press instead.
  const LAYER_SELECTORS = ['[data-testid="free-menu"]', '[data-testid="credits-layer"]', '[data-testid="daw-guide-layer"]', '[data-testid="free-midi-map-editor"]', '.fx-layer'];
  const MENU_LAYERS = [
    { name: 'credits', opener: 'free-menu-credits', layer: '[data-testid="credits-layer"]', ownClose: 'credits-close' },
    // its header stays at the top while the guide scrolls: its choice must not end up under the strip
    { name: 'daw setup guide', opener: 'free-daw-setup', layer: '[data-testid="daw-guide-layer"]', ownClose: 'daw-guide-close', scrolledControl: 'daw-guide-choice' },
    { name: 'midi map editor', opener: 'free-midi-map-edit', layer: '[data-testid="free-midi-map-editor"]', ownClose: 'free-midi-map-close' },
    { name: 'output fx panel', opener: 'free-output-fx', layer: '.fx-layer', ownClose: 'fx-close' },
  ];
  const openLayer = async (page, row) => {
    await openMenu(page);
    await waitFor(page, (id) => !document.querySelector(`[data-testid="${id}"]`).disabled, row.opener);
    await page.click(testId(row.opener));
    await waitFor(page, (sel) => !!document.querySelector(sel) && getComputedStyle(document.querySelector(sel)).display !== 'none', row.layer);
  };
  const openLayers = (page) => page.evaluate((sels) => sels.filter((s) => document.querySelector(s) && getComputedStyle(document.querySelector(s)).display !== 'none'), LAYER_SELECTORS);
  const hitAt = (page, x, y) => page.evaluate(([px, py]) => {
    const e = document.elementFromPoint(px, py);
    return e ? `${e.tagName.toLowerCase()}.${e.className}` : 'nothing';
  }, [x, y]);

  /** Where the strip and the "×" are drawn. */
  const windowControls = (page) =>
    page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const s = box(document.querySelector('.window-drag-region'));
      const c = box(document.querySelector('button[aria-label="Close window"]'));
      return { strip: { left: s.left, right: s.right, y: s.top + s.height / 2 }, close: { x: c.left + c.width / 2, y: c.top + c.height / 2 } };
    });
  /** Presses near both ends and at the middle of the strip: each must start one drag of the window. */
  const pressAlongStrip = async (page, strip) => {
    for (const x of [strip.left + 10, (strip.left + strip.right) / 2, strip.right - 10]) {
      const before = (await calls(page, 'plugin:window|start_dragging')).length;
      await page.mouse.move(x, strip.y);
      await page.mouse.down();
      await page.mouse.up();
      if ((await calls(page, 'plugin:window|start_dragging')).length !== before + 1) throw new Error(`a press on the strip at (${x}, ${strip.y}) reached ${await hitAt(page, x, strip.y)}, no drag`);
    }
  };
  /** Runs `body` for each row on a fresh playing page; fails once, naming every row that failed and why. */
  const checkEachRow = async (rows, options, body) => {
    const failures = [];
    for (const row of rows) {
      const { page, errors } = await playingPage(options(row));
      try {
        await body(page, row);
        if (errors.length > 0) throw new Error(`page errors: ${errors}`);
      } catch (err) {
        failures.push(`${row.name}: ${err.message.split('\n')[0]}`);
      } finally {
        await page.close();
      }
    }
    check(failures.length === 0, failures.join('; '));
  };

  await test('page layers opened from the menu: over each the top strip drags the window and "×" closes the layer, then the window', async () => {
    await checkEachRow(MENU_LAYERS, () => ({ script: DEVICES }), async (page, row) => {
      await openLayer(page, row);
      const { strip, close } = await windowControls(page);
      await pressAlongStrip(page, strip);
      if (!(await page.isVisible(row.layer))) throw new Error('a press on the strip closed the layer');
      if (row.scrolledControl) {
        const scrolled = await page.evaluate((sel) => {
          const layer = document.querySelector(sel);
          layer.scrollTop = layer.scrollHeight;
          return layer.scrollTop;
        }, row.layer);
        if (scrolled <= 0) throw new Error('the layer does not scroll at this window size');
        const box = await page.locator(testId(row.scrolledControl)).boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        const taken = await page.evaluate(([id, px, py]) => document.querySelector(`[data-testid="${id}"]`).contains(document.elementFromPoint(px, py)), [row.scrolledControl, x, y]);
        if (!taken) throw new Error(`scrolled to the end, a press on "${row.scrolledControl}" reaches ${await hitAt(page, x, y)}`);
        await page.evaluate((sel) => (document.querySelector(sel).scrollTop = 0), row.layer);
      }

      const onClose = await hitAt(page, close.x, close.y);
      await page.mouse.click(close.x, close.y);
      const closed = await waitFor(
        page,
        (sels) => !sels.some((s) => document.querySelector(s) && getComputedStyle(document.querySelector(s)).display !== 'none'),
        LAYER_SELECTORS,
      ).then(() => true, () => false);
      if (!closed) throw new Error(`after "×" (the press reached ${onClose}) still open: ${await openLayers(page)}`);
      if ((await calls(page, 'plugin:window|close')).length !== 0) throw new Error('the first "×" closed the window, not the layer');
      await page.mouse.click(close.x, close.y);
      await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'plugin:window|close'));

      // The layer's own close button is not hidden under the window's.
      await openLayer(page, row);
      await page.click(testId(row.ownClose), { timeout: 5000 });
      await waitFor(page, (sel) => !document.querySelector(sel) || getComputedStyle(document.querySelector(sel)).display === 'none', row.layer);
    });
  });

  // The dialogs: above every page layer, and below the window's strip and "×".
  const UPDATE_OFFER = { version: '1.4.0', notes: 'faster' };
  /** The buttons of a dialog that a press at their middle does not reach, with what it reaches instead. */
  const coveredButtons = (page, dialog) =>
    page.evaluate((sel) => {
      const missed = [];
      for (const button of document.querySelector(sel).querySelectorAll('button')) {
        const r = button.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!button.contains(hit)) missed.push(`"${button.textContent}" under ${hit ? `${hit.tagName.toLowerCase()}.${hit.className}` : 'nothing'}`);
      }
      return missed;
    }, dialog);

  await test('dialogs: the update offer that comes up while a page layer is open lies above it and takes real clicks', async () => {
    // the layers that lie highest (the settings menu and its map editor lie below them)
    const highest = MENU_LAYERS.filter((r) => ['credits', 'daw setup guide', 'output fx panel'].includes(r.name));
    await checkEachRow(highest, () => ({ script: { ...DEVICES, 'plugin:updater|check': { held: true } } }), async (page, row) => {
      await openLayer(page, row);
      await waitFor(page, () => window.__mockShell.heldCount('plugin:updater|check') === 1);
      await page.evaluate((offer) => window.__mockShell.settle('plugin:updater|check', { result: offer }), UPDATE_OFFER);
      await waitFor(page, () => !!document.getElementById('free-update-skip'));
      const covered = await coveredButtons(page, '#free-update-window');
      if (covered.length > 0) throw new Error(`covered: ${covered.join(', ')}`);
      const skip = await page.locator('#free-update-skip').boundingBox();
      await page.mouse.click(skip.x + skip.width / 2, skip.y + skip.height / 2);
      await waitFor(page, () => !document.getElementById('free-update-window'), undefined, 5000);
      if (!(await page.isVisible(row.layer))) throw new Error('the layer closed with the dialog');
      if ((await calls(page, 'plugin:updater|download_and_install')).length !== 0) throw new Error('"skip" installed the update');
    });
  });

  // Each dialog with its cancel or "later", and what that answer leaves undone.
  const DIALOGS = [
    {
      name: 'update offer',
      script: { 'plugin:updater|check': { result: UPDATE_OFFER } },
      dialog: '#free-update-window',
      declined: async (page) => (await calls(page, 'plugin:updater|download_and_install')).length === 0,
    },
    {
      name: 'update being installed',
      script: { 'plugin:updater|check': { result: UPDATE_OFFER }, 'plugin:updater|download_and_install': { held: true } },
      dialog: '#free-update-window',
      then: async (page) => {
        await page.click('#free-update-install');
        await waitFor(page, () => !!document.getElementById('free-update-progress'));
      },
      // no way out of it: the "×" closes the window
      noWayOut: true,
    },
    {
      name: 'pack offer',
      script: { take_pending_open_packs: { results: [['/home/me/Warm Pad.quiravo'], []] } },
      dialog: '[data-testid="pack-offer"]',
      declined: async (page) => (await calls(page, 'install_quiravo_pack')).length === 0,
    },
    {
      name: 'touch-mode warning',
      script: {},
      dialog: '[data-testid="free-touch-warning"]',
      then: (page) => page.keyboard.press('Control+Shift+Digit9'),
      // the core was asked once, before the warning, and its mode left at once
      declined: async (page) => (await calls(page, 'start_trackpad_mode')).length === 1 && (await calls(page, 'stop_trackpad_mode')).length === 1,
    },
  ];

  await test('dialogs: with each up the top strip drags the window, its buttons take presses, and "×" answers it as its cancel, then closes the window', async () => {
    await checkEachRow(DIALOGS, (row) => ({ script: row.script }), async (page, row) => {
      if (row.then) await row.then(page);
      await waitFor(page, (sel) => !!document.querySelector(sel), row.dialog);
      const { strip, close } = await windowControls(page);
      await pressAlongStrip(page, strip);
      if (!(await page.isVisible(row.dialog))) throw new Error('a press on the strip closed the dialog');
      const covered = await coveredButtons(page, row.dialog);
      if (covered.length > 0) throw new Error(`covered: ${covered.join(', ')}`);

      const onClose = await hitAt(page, close.x, close.y);
      await page.mouse.click(close.x, close.y);
      if (row.noWayOut) {
        await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'plugin:window|close'), undefined, 5000);
        if (!(await page.isVisible(row.dialog))) throw new Error('the "×" closed a dialog that offers no way out');
      } else {
        await waitFor(page, (sel) => !document.querySelector(sel), row.dialog, 5000).catch(async () => {
          throw new Error(`the "×" (the press reached ${onClose}) left the dialog up`);
        });
        if ((await calls(page, 'plugin:window|close')).length !== 0) throw new Error('the first "×" closed the window, not the dialog');
        if (!(await row.declined(page))) throw new Error('the "×" did more than the cancel would');
        await page.mouse.click(close.x, close.y);
        await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'plugin:window|close'), undefined, 5000);
      }
    });
  });

  await test('settings menu: auto-set dims the toggles it sets; a hand change undims one', async () => {
    const { page } = await playingPage({ storage: { 'quiravo-free.auto': '0', 'quiravo-free.chordSustain': '1', 'quiravo-free.melodySustain': '1' } });
    await openMenu(page);
    const ids = ['free-menu-chord-sustain', 'free-menu-melody-sustain', 'free-menu-melody-mono', 'free-menu-hold-kills-sustain'];
    const opacities = () => page.evaluate((list) => list.map((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`).closest('label')).opacity), ids);
    const off = await opacities();
    check(JSON.stringify(off) === JSON.stringify(['1', '1', '1', '1']), `auto off: ${off}`);
    await page.click(testId('free-menu-auto'));
    const on = await opacities();
    check(JSON.stringify(on) === JSON.stringify(['0.4', '0.4', '0.4', '0.4']), `auto on: ${on}`);
    check((await page.evaluate(() => localStorage.getItem('quiravo-free.auto'))) === '1', 'auto-set stored');
    const before = await page.isChecked(testId('free-menu-chord-sustain'));
    await page.click(testId('free-menu-chord-sustain'));
    check((await page.isChecked(testId('free-menu-chord-sustain'))) === !before, 'the dimmed box still works');
    const changed = await opacities();
    check(JSON.stringify(changed) === JSON.stringify(['1', '0.4', '0.4', '0.4']), `after a hand change: ${changed}`);
    await page.close();
  });

  await test('bug report: Escape while sending does nothing, then closes the failed dialog, then the menu', async () => {
    const { page, errors } = await playingPage({ script: { ...DEVICES, bug_report_send: { held: true } } });
    await page.keyboard.press('Control+Comma');
    await waitFor(page, () => !!document.querySelector('[data-testid="free-menu"]'));
    await page.click(testId('free-menu-bug-report'));
    await waitFor(page, () => document.activeElement?.dataset?.testid === 'bug-report-message');
    check(await page.isDisabled(testId('bug-report-send')), 'an empty message cannot be sent');
    await page.keyboard.type('   ');
    check(await page.isDisabled(testId('bug-report-send')), 'a blank message cannot be sent');
    await page.click(testId('bug-report-send'), { force: true });
    check((await calls(page, 'bug_report_send')).length === 0, 'nothing sent for a blank message');
    await page.fill(testId('bug-report-message'), 'the pads went quiet');
    check((await calls(page, 'free_press')).length === 0, 'typing in the dialog plays nothing');
    await page.click(testId('bug-report-send'));
    await waitFor(page, () => window.__mockShell.heldCount('bug_report_send') === 1);
    check((await page.textContent(testId('bug-report-send'))) === 'sending…', 'send shows sending');
    const [report] = await sent(page, 'bug_report_send');
    check(/^QV-[A-HJ-NP-Z2-9]{6}$/.test(report.reference) && report.message === 'the pads went quiet' && report.sendLogs === true && report.replyEmail === null, `report ${JSON.stringify(report)}`);
    check((await page.textContent(testId('bug-report-ref'))) === `ref: ${report.reference}`, 'the shown code is the one sent');

    await page.keyboard.press('Escape');
    await sleep(100);
    check((await shown(page, 'bug-report-message')) && (await shown(page, 'free-menu')), 'Escape while sending closes nothing');
    await page.evaluate(() => window.__mockShell.settle('bug_report_send', { error: 'upload failed: 503' }));
    await waitFor(page, () => !!document.querySelector('[data-testid="bug-report-failed"]'));
    const failed = await page.textContent(testId('bug-report-failed'));
    check(failed.startsWith("couldn't send — email ") && failed.endsWith(` with ref ${report.reference}`), `failure line "${failed}"`);
    await shot(page, 'bug-report-failed.png');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="bug-report-message"]'));
    check(await shown(page, 'free-menu'), 'the menu stays after the dialog closes');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="free-menu"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('bug report: a good send shows the sent line; the address is trimmed', async () => {
    const { page } = await playingPage();
    await page.evaluate(() => window.__mockShell.fire('app-menu', 'bug_report'));
    await waitFor(page, () => !!document.querySelector('[data-testid="bug-report-message"]'));
    // with the focus off the text fields, keys still stay inside the dialog
    await page.click('.bug-report-title');
    await checkKeysSilent(page, 'a key played under the dialog');
    await page.fill(testId('bug-report-message'), 'crackles at 64 frames');
    await page.fill(testId('bug-report-email'), '  me@example.org ');
    await page.click(testId('bug-report-logs'));
    await page.click(testId('bug-report-send'));
    await waitFor(page, () => !!document.querySelector('[data-testid="bug-report-sent"]'));
    const [report] = await sent(page, 'bug_report_send');
    check(report.replyEmail === 'me@example.org' && report.sendLogs === false, `report ${JSON.stringify(report)}`);
    check((await page.textContent(testId('bug-report-sent'))) === `sent — ref ${report.reference}`, 'sent line');
    await page.click(testId('bug-report-close'));
    await waitFor(page, () => !document.querySelector('[data-testid="bug-report-sent"]'));
    await page.close();
  });

  await test('application menu: "about" changes nothing; "preferences" opens the menu', async () => {
    const { page } = await playingPage();
    const before = await page.evaluate(() => document.body.innerHTML);
    await page.evaluate(() => window.__mockShell.fire('app-menu', 'about'));
    await sleep(200);
    check((await page.evaluate(() => document.body.innerHTML)) === before, '"about" changed the page');
    check((await page.evaluate(() => window.__mockShell.calls.filter((c) => !c.command.startsWith('ui_')).length)) === 0, '"about" sent commands');
    await page.evaluate(() => window.__mockShell.fire('app-menu', 'preferences'));
    await waitFor(page, () => !!document.querySelector('[data-testid="free-menu"]'));
    await page.close();
  });

  await test('output fx: the menu button opens the panel, the keys play while it is open, and a number box being typed into keeps its keys', async () => {
    const { page } = await playingPage();
    await openMenu(page);
    await page.click(testId('free-output-fx'));
    await waitFor(page, () => !!document.querySelector('[data-testid="fx-panel-layer"]') && !document.querySelector('[data-testid="free-menu"]'));
    await page.keyboard.down('Digit3');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_press'));
    await page.keyboard.up('Digit3');
    await page.dblclick(testId('fx-reverbPredelayMs'));
    await waitFor(page, () => document.activeElement?.classList.contains('fx-numbox-edit'));
    await page.evaluate(() => (window.__mockShell.calls.length = 0));
    await checkKeysSilent(page, 'a key typed into a number box played');
    // Escape drops the edit, then closes the panel
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('.fx-numbox-edit'));
    check(await page.$eval(testId('fx-panel-layer'), (e) => getComputedStyle(e).display !== 'none'), 'Escape in a number box closed the panel');
    await page.keyboard.press('Escape');
    await waitFor(page, () => getComputedStyle(document.querySelector('[data-testid="fx-panel-layer"]')).display === 'none');
    await page.close();
  });

  await test('settings menu: the keys play and Ctrl+Digit0 records while the menu itself is open; its pages keep them', async () => {
    const { page, errors } = await playingPage();
    await openMenu(page);
    await page.keyboard.down('Digit3');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_press'));
    await page.keyboard.up('Digit3');
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'start_audio_recording'));
    check(await shown(page, 'free-menu'), 'the menu closed');
    await page.click(testId('free-daw-setup'));
    await waitFor(page, () => !!document.querySelector('[data-testid="daw-guide-layer"]'));
    await page.evaluate(() => (window.__mockShell.calls.length = 0));
    await page.keyboard.press('Control+Digit0');
    await checkKeysSilent(page, 'a note key played under the guide');
    check((await calls(page, 'free_take_stop')).length === 0, 'Ctrl+Digit0 stopped the take under the guide');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('settings menu: "credits" and "daw setup" open their pages over it; Escape closes them before the menu', async () => {
    const { page, errors } = await playingPage();
    await openMenu(page);
    await page.click(testId('free-menu-credits'));
    await waitFor(page, () => !!document.querySelector('[data-testid="credits-layer"]'));
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="credits-layer"]'));
    check(await shown(page, 'free-menu'), 'the menu stays after the credits close');
    await page.click(testId('free-daw-setup'));
    await waitFor(page, () => !!document.querySelector('[data-testid="daw-guide-layer"]'));
    await checkKeysSilent(page, 'a note key played under the guide');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="daw-guide-layer"]'));
    check(await shown(page, 'free-menu'), 'the menu stays after the guide closes');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="free-menu"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('settings menu outside the shell: one "audio/midi" row and the two panel buttons', async () => {
    const { page, errors } = await openPage({ shell: false });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => window.__startOver());
    await openMenu(page);
    check((await page.textContent(testId('free-audio-midi-browser'))) === 'not available in the browser', 'browser row');
    check(!(await shown(page, 'free-audio-out')) && !(await shown(page, 'free-midi-in')) && !(await shown(page, 'free-midi-out')), 'no device rows');
    check((await shown(page, 'free-output-fx')) && (await shown(page, 'free-daw-setup')), 'the panel buttons stay');
    const label = await page.evaluate(() => document.querySelector('[data-testid="free-audio-midi-browser"]').closest('.menu-controls').previousElementSibling.textContent);
    check(label === 'audio/midi', `row label "${label}"`);
    await shot(page, 'menu-browser.png');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });
}
