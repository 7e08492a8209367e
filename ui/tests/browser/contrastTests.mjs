// Browser tests of how readable the page's texts are, run by run.mjs with its
// page helpers: each text's colour is measured against what is drawn behind it
// (a screenshot of its box with the text hidden), and a stroked text against
// its stroke. Texts on the light themes' wood, on the lists' boxes, in the
// menu's header and on the recording button.

const READABLE = 4.5;
/** How far the page's clock is moved at a time, and how long a blink is watched for (a few blinks). */
const CLOCK_STEP_MS = 50;
const BLINK_WATCH_MS = 2000;

/** The contrast of each text in `selectors` against what lies behind it, in the page as it stands. */
async function measure(page, selectors) {
  const found = [];
  for (const selector of selectors) {
    const handle = await page.$(selector);
    if (!handle) {
      found.push({ selector, missing: true });
      continue;
    }
    const look = await handle.evaluate((e) => {
      const style = getComputedStyle(e);
      const r = e.getBoundingClientRect();
      return {
        fill: style.color,
        stroke: style.webkitTextStrokeColor,
        strokeWidth: parseFloat(style.webkitTextStrokeWidth) || 0,
        box: { x: r.left, y: r.top, width: r.width, height: r.height },
      };
    });
    await handle.evaluate((e) => {
      const hide = document.createElement('style');
      hide.id = 'contrast-hide';
      hide.textContent = '[data-contrast-hide], [data-contrast-hide] * { color: transparent !important; -webkit-text-stroke-color: transparent !important; text-shadow: none !important; }';
      document.head.append(hide);
      e.setAttribute('data-contrast-hide', '');
    });
    const shot = await page.screenshot({ clip: look.box, animations: 'disabled' });
    await handle.evaluate((e) => {
      e.removeAttribute('data-contrast-hide');
      document.getElementById('contrast-hide')?.remove();
    });
    const measured = await page.evaluate(
      async ({ png, look: l }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(image, 0, 0);
        const pixels = ctx.getImageData(0, 0, image.width, image.height).data;
        const sum = [0, 0, 0];
        for (let i = 0; i < pixels.length; i += 4) for (let c = 0; c < 3; c += 1) sum[c] += pixels[i + c];
        const count = pixels.length / 4;
        const behind = sum.map((v) => v / count);
        const parse = (css) => {
          const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number);
          return { rgb: [r, g, b], a };
        };
        const over = (top, under) => top.rgb.map((v, i) => v * top.a + under[i] * (1 - top.a));
        const channel = (v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        const luminance = (rgb) => 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
        const ratio = (a, b) => {
          const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
          return (hi + 0.05) / (lo + 0.05);
        };
        // a stroke of a few pixels is what the letters stand on
        const stroke = parse(l.stroke);
        const ground = l.strokeWidth >= 2 && stroke.a > 0 ? over(stroke, behind) : behind;
        const text = over(parse(l.fill), ground);
        const hex = (rgb) => `#${rgb.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
        return { ratio: ratio(text, ground), text: hex(text), ground: hex(ground) };
      },
      { png: shot.toString('base64'), look },
    );
    found.push({ selector, ...measured });
  }
  return found;
}

export async function contrastTests(h) {
  const { test, check, waitFor, playingPage, withClockStopped, libraryScript, takeScript } = h;

  const unreadable = (found) =>
    found
      .filter((f) => f.missing || f.ratio < READABLE)
      .map((f) => (f.missing ? `${f.selector} not found` : `${f.selector}: ${f.text} on ${f.ground} (${f.ratio.toFixed(2)}:1)`));

  const themePage = (theme, script = libraryScript, options = {}) =>
    playingPage({ ...options, script, storage: { 'quiravo-free.theme': String(theme), 'quiravo-free.instrument': 'organ.b' } });

  for (const [theme, label] of [[4, 'light'], [5, 'light mono']]) {
    await test(`contrast: the "${label}" theme's key list, instrument list and menu header read at 4.5:1`, async () => {
      const { page, errors } = await themePage(theme);
      await page.evaluate(() => document.fonts.ready);
      await page.click('button[aria-label="choose key"]');
      await waitFor(page, () => !!document.querySelector('[data-testid="key-list"] .key-list-item.current'));
      const keys = await measure(page, ['.key-list-item.current', '.key-list-row:has(.current) .key-list-item:not(.current)']);
      await page.keyboard.press('Escape');
      await page.click('button[aria-label="choose instrument"]');
      await waitFor(page, () => !!document.querySelector('[data-testid="instrument-menu"] .instrument-row'));
      const rows = await measure(page, ['[data-testid="instrument-menu"] .instrument-row']);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+Comma');
      await waitFor(page, () => !!document.querySelector('[data-testid="free-menu-credits"]'));
      const header = await measure(page, ['[data-testid="free-menu-bug-report"]', '[data-testid="free-menu-credits"]']);
      const bad = unreadable([...keys, ...rows, ...header]);
      check(bad.length === 0, `hard to read: ${bad.join('; ')}`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  for (const [theme, label] of [[4, 'light'], [5, 'light mono']]) {
    await test(`contrast: the credits' grey texts read at 4.5:1 on their panel in the "${label}" theme`, async () => {
      const { page, errors } = await themePage(theme);
      await page.evaluate(() => document.fonts.ready);
      await page.keyboard.press('Control+Comma');
      await waitFor(page, () => !!document.querySelector('[data-testid="free-menu-credits"]'));
      await page.click('[data-testid="free-menu-credits"]');
      await waitFor(page, () => !!document.querySelector('.credits-note'));
      const greys = ['.credits-note', '.credit-grey', '.credits-footer'];
      const shown = [];
      for (const selector of greys) if (await page.$(selector)) shown.push(selector);
      const bad = unreadable(await measure(page, shown));
      check(bad.length === 0, `hard to read: ${bad.join('; ')}`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  await test('contrast: the "light mono" theme\'s top bar is white on its stroke, the instrument name too', async () => {
    const { page, errors } = await themePage(5);
    await page.evaluate(() => document.fonts.ready);
    const found = await measure(page, ['[data-testid="chord-display"]', '.key-button', '.volume', '.instrument-name']);
    const bad = unreadable(found);
    check(bad.length === 0, `hard to read: ${bad.join('; ')}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  for (const [theme, label] of [[0, 'default'], [3, 'dark mono'], [4, 'light'], [5, 'light mono'], [6, 'high contrast']]) {
    await test(`contrast: the recording button's "stop" reads at 4.5:1 on both of its blinking faces in the "${label}" theme`, async () => {
      const { page, errors } = await themePage(theme, takeScript, { clock: true });
      await page.keyboard.press('Control+Digit0');
      await waitFor(page, () => document.querySelector('[data-testid="F7"]').innerText.trim() === 'stop');
      // the high contrast theme draws a lit function button white whatever its colour
      const faces = theme === 6 ? 1 : 2;
      const face = () => page.$eval('[data-testid="F7"]', (e) => `${getComputedStyle(e).backgroundColor} ${getComputedStyle(e).color}`);
      // the button blinks on the page's clock: held still, each face is
      // measured as it stands, and the clock moved on through a few blinks
      const seen = new Map();
      await withClockStopped(page, async () => {
        for (let moved = 0; moved < BLINK_WATCH_MS; moved += CLOCK_STEP_MS) {
          const now = await face();
          if (!seen.has(now)) seen.set(now, await measure(page, ['[data-testid="F7"] .pad-face']));
          await page.clock.runFor(CLOCK_STEP_MS);
        }
      });
      check(seen.size === faces, `the recording button showed ${seen.size} face(s) in ${BLINK_WATCH_MS} ms: ${[...seen.keys()].join('; ')}`);
      const bad = unreadable([...seen.values()].flat());
      check(bad.length === 0, `hard to read: ${bad.join('; ')}`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }
}
