// Browser tests of touch mode, run by run.mjs with its page helpers: the warning
// accepted (with "don't show this again" kept over a reload) and declined,
// trackpad notes fired through the mock shell played as riff-pad presses, the
// notice when the core cannot take the touchpad, and the F6 click whose mouse
// button is still down. Screenshots: the warning, and the notice.

import { join } from 'node:path';

const DISMISSED = 'quiravo-free.touchWarningDismissed';
const GRABBED = { start_trackpad_mode: { result: true } };

export async function touchModeTests(h) {
  const { test, check, waitFor, openPage, playingPage, calls, sent, sleep, base, out } = h;

  const warningShown = (page) => page.isVisible('[data-testid="free-touch-warning"]');
  const toggle = (page) => page.keyboard.press('Control+Shift+Digit9');
  const stored = (page) => page.evaluate((key) => localStorage.getItem(key), DISMISSED);
  const fireNote = (page, note) =>
    page.evaluate((payload) => window.__mockShell.fire('trackpad-note', payload), {
      down: true,
      tid: -1,
      button: 'D',
      octave: false,
      cmd: 'none',
      velocity: 2,
      ...note,
    });
  const shot = async (page, name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, name) });
  };
  /** A playing page whose warning was dismissed before. */
  const dismissedPage = (script = GRABBED) => playingPage({ script, storage: { [DISMISSED]: '1' } });

  await test('touch mode: the warning accepted with "don\'t show this again" starts the mode and is not shown after a reload', async () => {
    const { page, errors } = await playingPage({ script: GRABBED });
    await toggle(page);
    await waitFor(page, () => !!document.querySelector('[data-testid="free-touch-warning"]'));
    const texts = await page.$$eval('[data-testid="free-touch-warning"] div div', (nodes) => nodes.map((n) => n.textContent));
    check(texts[0].includes('It freezes the mouse pointer in place (it stays visible)'), `intro "${texts[0]}"`);
    check(texts[1] === 'IMPORTANT: to leave this mode, press the ESCAPE key.', `escape line "${texts[1]}"`);
    // the core was asked first and found a touchpad it reads: no "input" group advice
    check(texts.length === 2 && !texts.join(' ').includes('"input" group'), `texts ${JSON.stringify(texts)}`);
    const asked = (await calls(page, 'start_trackpad_mode')).length;
    check(asked === 1 && (await calls(page, 'stop_trackpad_mode')).length === 1, 'the core was not asked, or left on, while the warning is open');
    // keys do not play behind the warning
    await page.keyboard.press('Digit3');
    await sleep(100);
    check((await calls(page, 'free_press')).length === 0, 'a note key played behind the warning');
    await page.click('[data-testid="free-touch-warning-dont-show"]');
    await shot(page, 'touch-warning.png');
    await page.click('[data-testid="free-touch-warning-continue"]');
    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'start_trackpad_mode').length === 2);
    check(!(await warningShown(page)), 'the warning closes');
    check(JSON.stringify(await sent(page, 'start_trackpad_mode')) === JSON.stringify([{ mode: 'piano' }, { mode: 'piano' }]), 'started as piano');
    check((await stored(page)) === '1', `stored "${await stored(page)}"`);

    // a tap plays the mid riff pad and ends about 150 ms later
    await waitFor(page, () => window.__mockShell.listenerCount('trackpad-note') === 1);
    await fireNote(page, { tid: -1, button: 'D' });
    const [tap] = await sent(page, 'free_press');
    check(JSON.stringify(tap?.source?.pads) === '[2]', `tap ${JSON.stringify(tap)}`);
    await waitFor(page, (id) => window.__mockShell.calls.some((c) => c.command === 'free_press_end' && c.args.id === id), tap.id);
    const [pressed] = await calls(page, 'free_press');
    const [ended] = await calls(page, 'free_press_end');
    check(ended.at - pressed.at >= 140, `the tap ended after ${ended.at - pressed.at} ms`);
    check(!(await page.isVisible('[data-testid="free-touch-notice"]')), 'no notice when the core took the touchpad');

    await page.keyboard.press('Escape');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'stop_trackpad_mode'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();

    const { page: again } = await dismissedPage();
    await toggle(again);
    await waitFor(again, () => window.__mockShell.calls.some((c) => c.command === 'start_trackpad_mode'));
    check(!(await warningShown(again)), 'a dismissed warning shows again');
    await again.close();
  });

  await test('touch mode: Escape declines the warning; nothing starts after the core was asked, nothing is stored, and the next toggle asks again', async () => {
    const { page, errors } = await playingPage();
    await toggle(page);
    await waitFor(page, () => !!document.querySelector('[data-testid="free-touch-warning"]'));
    await page.click('[data-testid="free-touch-warning-dont-show"]');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="free-touch-warning"]'));
    await sleep(200);
    check((await calls(page, 'start_trackpad_mode')).length === 1, 'a declined warning started the mode');
    check((await stored(page)) === null, 'a declined warning stored its tick');
    await fireNote(page, { tid: -1 });
    check((await calls(page, 'free_press')).length === 0, 'a note played with the mode off');
    await toggle(page);
    await waitFor(page, () => !!document.querySelector('[data-testid="free-touch-warning"]'));
    check(!(await page.isChecked('[data-testid="free-touch-warning-dont-show"]')), 'the tick starts cleared');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('touch mode: a start the core answers false shows the Linux notice; the mode plays on until Escape', async () => {
    const { page, errors } = await dismissedPage({ start_trackpad_mode: { result: false } });
    const warnings = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    await toggle(page);
    await waitFor(page, () => !!document.querySelector('[data-testid="free-touch-notice"]'));
    const notice = await page.textContent('[data-testid="free-touch-notice"]');
    check(notice.includes('could not be read or grabbed') && notice.includes('"input" group, log out and back in'), `notice "${notice}"`);
    check(warnings.some((w) => w.startsWith('[free-touch]') && w.includes('"input" group') && !w.includes('macOS')), `warnings ${JSON.stringify(warnings)}`);
    await shot(page, 'touch-notice.png');
    await fireNote(page, { tid: 3, button: 'S' });
    check((await sent(page, 'free_press')).length === 1, 'the mode is on');
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'stop_trackpad_mode'));
    await waitFor(page, () => !document.querySelector('[data-testid="free-touch-notice"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('touch mode: shift+F6 clicked starts it; notes wait for the mouse button to come up', async () => {
    const { page, errors } = await dismissedPage();
    const box = await page.locator('[data-testid="F6"]').boundingBox();
    await page.keyboard.down('Shift');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'start_trackpad_mode'));
    await waitFor(page, () => document.querySelector('[data-testid="F6"]')?.dataset.lit === '1');
    await fireNote(page, { tid: 1 });
    await fireNote(page, { tid: -1 });
    check((await calls(page, 'free_press')).length === 0, 'a note played while the button was down');
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await fireNote(page, { tid: 2, button: 'R' });
    const presses = await sent(page, 'free_press');
    check(presses.length === 1 && JSON.stringify(presses[0].source.pads) === '[3]', `presses ${JSON.stringify(presses)}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });
}
