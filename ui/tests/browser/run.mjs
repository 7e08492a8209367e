// Browser test: the built page in Debian's Chromium, with the mock shell standing
// in for the application. Covers the boot (splash, "splash-ready", heartbeats,
// visibility, fade), the audio start's commands, the error capture's first batch,
// the frame guard, the page outside the shell, the window drag strip at several
// window sizes, playing with real key events and touches (presses, lights,
// panic, ranges, soft pedal, focus loss, text fields, the key left of Z, a second
// finger), the output FX panel (start-up order, meter polling, knob drags and
// command-clicks, clip lamps, preset loads, screenshots), the offer of packs opened
// with the application (install, cancel, offered once), the credits view and the
// DAW setup guide, the update dialog, the settings menu, device settings, bug
// report and application menu (settingsMenuTests.mjs), touch mode (touchModeTests.mjs),
// the MIDI map editor, MIDI input and the LED protocol's link to the map
// (midiMapTests.mjs), the contrast of texts in the light themes and while
// recording (contrastTests.mjs), and one screenshot per theme.
//
// usage: node tests/browser/run.mjs --dist DIR --out DIR [--chromium PATH] [--only TEXT] [--part K/N]
// (--only runs the tests whose names hold TEXT; --part K/N runs every N-th of
// them starting with the K-th, so that N processes with their own browser and
// server share the cases between them)

import { createServer } from 'node:http';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { describeFxCall, FX_START_SEQUENCE } from '../mock/fxStartSequence.js';
import { installMockShell } from '../mock/mockShell.js';
import { contrastTests } from './contrastTests.mjs';
import { addEntryPage } from './entryPage.mjs';
import { dropdownHelpers } from './dropdowns.mjs';
import { midiMapTests } from './midiMapTests.mjs';
import { settingsMenuTests } from './settingsMenuTests.mjs';
import { touchModeTests } from './touchModeTests.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

const dist = resolve(arg('--dist', join(here, '..', '..', 'dist')));
const out = resolve(arg('--out', join(tmpdir(), 'quiravo-page-shots')));
const chromiumPath = arg('--chromium', '/usr/bin/chromium');
const only = arg('--only', '');
const [partIndex, partCount] = arg('--part', '1/1').split('/').map(Number);
if (!(partCount >= 1 && partIndex >= 1 && partIndex <= partCount)) throw new Error(`--part wants K/N with 1 <= K <= N`);

const THEMES = [
  { id: 0, label: 'default', classes: [] },
  { id: 3, label: 'dark-mono', classes: ['theme-glass', 'theme-dark', 'theme-mono', 'has-bg-image'] },
  { id: 4, label: 'light', classes: ['theme-glass', 'theme-light', 'has-bg-image'] },
  { id: 5, label: 'light-mono', classes: ['theme-glass', 'theme-light', 'theme-mono', 'has-bg-image'] },
  { id: 6, label: 'high-contrast', classes: ['theme-highcontrast'] },
];

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/** Serves the built folder, plus a page that holds the page in a frame. */
function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/framed.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><iframe id="inner" src="/index.html" width="600" height="300"></iframe>');
      return;
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    try {
      if (!file.startsWith(root) || !statSync(file).isFile()) throw new Error('not found');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

class Failure extends Error {}

function check(condition, message) {
  if (!condition) throw new Failure(message);
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Generous limits: the machine may be busy, and these waits test what happens,
// not how fast.
const WAIT_MS = 20000;

async function waitFor(page, predicate, arg, timeout = WAIT_MS) {
  try {
    await page.waitForFunction(predicate, arg, { timeout, polling: 50 });
  } catch (err) {
    throw new Failure(`gave up waiting for ${predicate.toString().slice(0, 160)}: ${err.message.split('\n')[0]}`);
  }
}

const results = [];
let chosen = 0;

async function test(name, body) {
  if (only && !name.includes(only)) return;
  chosen += 1;
  if ((chosen - 1) % partCount !== partIndex - 1) return;
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${err instanceof Failure ? err.message : err.stack}`);
  }
}

/**
 * A copy of the built folder with one more page, "fx.html": the same page with
 * a handle on the output FX panel's open flag (the settings menu that opens it
 * is drawn elsewhere).
 */
async function withFxPage(root) {
  const copy = mkdtempSync(join(tmpdir(), 'quiravo-page-fx-'));
  cpSync(root, copy, { recursive: true });
  await addEntryPage({ root, copy, entry: 'tests/browser/fxPanelPage.ts', name: 'fx-page', html: 'fx.html' });
  return copy;
}

mkdirSync(out, { recursive: true });
const served = await withFxPage(dist);
const server = await serve(served);
const base = `http://127.0.0.1:${server.address().port}`;
// The browser keeps its settings, crash reports and caches in a home of its
// own, never in the home of whoever runs the tests.
const browserHome = mkdtempSync(join(tmpdir(), 'quiravo-page-home-'));
const browserOptions = {
  executablePath: chromiumPath,
  headless: true,
  env: {
    ...process.env,
    HOME: browserHome,
    XDG_CONFIG_HOME: join(browserHome, 'config'),
    XDG_DATA_HOME: join(browserHome, 'data'),
    XDG_STATE_HOME: join(browserHome, 'state'),
    XDG_CACHE_HOME: join(browserHome, 'cache'),
  },
  viewport: { width: 970, height: 380 },
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};
const profile = mkdtempSync(join(tmpdir(), 'quiravo-page-test-'));
const context = await chromium.launchPersistentContext(profile, browserOptions);

/**
 * A second browser whose pages run on a clock a case can stop and move on by
 * hand (a clock belongs to a whole browser context, so the other cases keep
 * the real one). It runs as the real one until a case stops it; each case that
 * stops it starts it again. It starts beside the first cases, which it would
 * otherwise hold up on a busy machine.
 */
const clockedDir = mkdtempSync(join(tmpdir(), 'quiravo-page-clock-'));
let clocked = null;
function clockedContext() {
  clocked ??= chromium.launchPersistentContext(clockedDir, browserOptions).then(async (started) => {
    await started.clock.install();
    return started;
  });
  return clocked;
}
clockedContext().catch(() => undefined);

/**
 * Runs `body` with the page's clock stopped: its timers fire only as
 * `page.clock.runFor` moves it on, so what a case sees in page time does not
 * depend on how busy the machine is.
 */
async function withClockStopped(page, body) {
  // the clock moves on while the page is asked for its time: a stop in its
  // past is refused, and a later one is tried
  for (let ahead = 1; ; ahead *= 10) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      break;
    } catch (err) {
      if (ahead >= 10000) throw err;
    }
  }
  try {
    return await body();
  } finally {
    await page.clock.resume();
  }
}

/** Notes, from the first moment of the document, when the splash shows, is ready, fades and goes. */
function watchSplash() {
  const log = (window.__splashLog = []);
  const note = (what, extra = {}) => log.push({ what, at: Date.now(), ...extra });
  document.addEventListener('DOMContentLoaded', () => {
    const splash = document.getElementById('splash');
    if (splash && getComputedStyle(splash).display !== 'none') note('splash shown', { startTime: splash.dataset.startTime });
  });
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes' && r.target.id === 'splash-content' && r.target.classList.contains('font-ready')) note('font ready');
      if (r.type === 'attributes' && r.target.id === 'splash' && r.target.classList.contains('fade-out')) note('fade out');
      for (const node of r.removedNodes ?? []) if (node.id === 'splash') note('splash removed');
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

/**
 * Installed before the page runs: notes when the page logs a warning or error
 * (the error capture sends those in a batch a second later), and gives the
 * cases `window.__startOver()`: the splash is gone, the start-up's commands
 * have stopped coming for a while and whatever it logged has gone out. The
 * splash used to outlast all that; cut short, it no longer does, and a case
 * must not take the start-up's last sends for its own.
 */
function watchStart() {
  const logged = (window.__pageLogged = []);
  for (const level of ['warn', 'error']) {
    const original = console[level];
    console[level] = (...args) => {
      logged.push(Date.now());
      return original.apply(console, args);
    };
  }
  window.addEventListener('error', () => logged.push(Date.now()));
  window.addEventListener('unhandledrejection', () => logged.push(Date.now()));
  window.__startOver = () => {
    if (document.getElementById('splash')) return false;
    const shell = window.__mockShell;
    if (!shell) return true;
    const started = shell.calls.filter((c) => !c.command.startsWith('ui_'));
    const last = logged[logged.length - 1];
    const sent = last === undefined || started.some((c) => c.command === 'frontend_error_log' && c.at >= last);
    return sent && started.length > 0 && Date.now() - started[started.length - 1].at > 400;
  };
}

/**
 * A fresh page with the mock shell (unless `shell` is false) and stored settings.
 * Its splash goes at once unless `fullSplash` is set: only the splash case is
 * about the splash's times, and the others would each wait them out.
 */
async function openPage({ shell = true, script = {}, storage = {}, watchSplash: watch = false, fullSplash = false, clock = false } = {}) {
  const page = await (clock ? await clockedContext() : context).newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  if (!fullSplash) await page.addInitScript(() => (window.__quiravoTestSplash = { minShowMs: 0, fadeMs: 0 }));
  await page.addInitScript(watchStart);
  await page.addInitScript((stored) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, storage);
  if (shell) await page.addInitScript({ content: `(${installMockShell})(window, ${JSON.stringify(script)});` });
  if (watch) await page.addInitScript(watchSplash);
  return { page, errors };
}

const calls = (page, command) =>
  page.evaluate((name) => window.__mockShell.calls.filter((c) => c.command === name), command);

try {
  await test('boot: splash, splash-ready, heartbeats, visibility, fade', async () => {
    const { page, errors } = await openPage({ watchSplash: true, fullSplash: true });
    await page.goto(`${base}/index.html`, { waitUntil: 'commit' });
    // best effort: a picture of the splash while it shows (a busy machine may miss it)
    await page
      .waitForSelector('#splash-content.font-ready', { state: 'visible', timeout: 1500 })
      .then(() => page.screenshot({ path: join(out, 'splash.png') }))
      .catch(() => undefined);

    await waitFor(page, () => window.__splashLog.some((e) => e.what === 'splash removed'));
    const log = await page.evaluate(() => window.__splashLog);
    const at = (what) => log.find((e) => e.what === what)?.at;
    check(log.some((e) => e.what === 'splash shown'), `the splash was never shown: ${JSON.stringify(log)}`);
    check(at('font ready') !== undefined, `logo and lettering never appeared: ${JSON.stringify(log)}`);
    const start = Number(log.find((e) => e.what === 'splash shown').startTime);
    check(at('fade out') - start >= 2000, `the splash faded ${at('fade out') - start} ms after it began`);
    check(at('splash removed') - at('fade out') >= 350, 'the splash was removed before its fade');

    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'ui_heartbeat').length >= 3);
    const beats = await calls(page, 'ui_heartbeat');
    check(beats.every((b) => b.args.visible === true), `heartbeats of a visible page must say visible: ${JSON.stringify(beats)}`);
    // the exact second is the unit tests' (fake clock); here only that beats are
    // spaced out, which a slow machine cannot break
    const gaps = beats.slice(1).map((b, i) => b.at - beats[i].at);
    check(gaps.every((gap) => gap >= 300), `heartbeats come in a burst: gaps ${gaps}`);
    const visibility = await calls(page, 'ui_visibility');
    check(visibility.length === 1 && visibility[0].args.visible === true, `one visibility report expected: ${JSON.stringify(visibility)}`);

    const emitted = await page.evaluate(() => window.__mockShell.emitted.map((e) => e.event));
    check(emitted.filter((e) => e === 'splash-ready').length === 1, `"splash-ready" must go out once: ${emitted}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('audio start sends init_audio, then the playback settings with the stored volume', async () => {
    const { page } = await openPage({ storage: { 'quiravo-free.volume': '-12' } });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'set_volume'));
    // the output FX panel's start-up, the device settings' restore and the
    // section-key probe run beside the audio start
    const beside = /^(ui_|fx_|get_audio_sample_rate$|keyboard_has_section_key$|set_midi_|refresh_midi_|get_midi_|free_set_midi_out_channel$)/;
    const sequence = await page.evaluate(
      (pattern) => window.__mockShell.calls.filter((c) => !new RegExp(pattern).test(c.command)).map((c) => [c.command, c.args]),
      beside.source,
    );
    const names = sequence.map(([name]) => name);
    const expected = ['init_audio', 'set_tuning_variation_enabled', 'set_accent_enabled', 'set_gain_variation_enabled', 'set_volume'];
    check(JSON.stringify(names.slice(0, 5)) === JSON.stringify(expected), `command order ${names}`);
    check(sequence.slice(1, 4).every(([, args]) => args.enabled === true), 'humanising switches must be on');
    check(sequence[4][1].volumeDb === -12, `stored volume not pushed: ${JSON.stringify(sequence[4])}`);
    await page.close();
  });

  await test('a failing init_audio is written as a warning and reaches the error log with the session', async () => {
    const { page } = await openPage({ script: { init_audio: { error: 'audio not available yet' } } });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'frontend_error_log'));
    const [batch] = await calls(page, 'frontend_error_log');
    check(batch.args.lines.some((l) => / WARN \[free-audio\] init_audio failed: audio not available yet$/.test(l)), `lines: ${JSON.stringify(batch.args.lines)}`);
    check(typeof batch.args.session?.userAgent === 'string' && batch.args.session.userAgent.length > 0, 'the first batch carries the session');
    const names = (await page.evaluate(() => window.__mockShell.calls.map((c) => c.command)));
    check(names.includes('set_volume'), 'the start-up goes on after a failed init_audio');
    await page.close();
  });

  await test('inside a frame the page refuses to boot', async () => {
    const { page } = await openPage();
    await page.goto(`${base}/framed.html`);
    const frame = page.frame({ url: /index\.html$/ });
    check(frame, 'the framed page did not load');
    await frame.waitForFunction(() => document.body.textContent.trim() === 'page not found', undefined, { timeout: WAIT_MS });
    // the error capture sends its batch a second later; a booted page would
    // have said "splash-ready" long before (its splash goes at once here)
    await frame.waitForFunction(
      () => window.__mockShell.calls.some((c) => c.command === 'frontend_error_log' && c.args.lines.some((l) => l.includes('[boot] not booting inside a frame'))),
      undefined,
      { timeout: WAIT_MS, polling: 50 },
    );
    const inner = await frame.evaluate(() => ({ calls: window.__mockShell.calls, emitted: window.__mockShell.emitted }));
    check(inner.emitted.length === 0, `a framed page must not report "splash-ready": ${JSON.stringify(inner.emitted)}`);
    // the only thing that goes out is the boot error itself, through the error capture
    check(inner.calls.every((c) => c.command === 'frontend_error_log'), `a framed page sent ${inner.calls.map((c) => c.command)}`);
    const lines = inner.calls.flatMap((c) => c.args.lines);
    check(lines.some((l) => l.includes('UNCAUGHT Error: [boot] not booting inside a frame')), `boot error not captured: ${JSON.stringify(lines)}`);
    await page.close();
  });

  await test('outside the shell the page boots and sends nothing', async () => {
    const { page, errors } = await openPage({ shell: false });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => !!document.querySelector('.page-root'));
    check(!(await page.isVisible('.window-drag-region')), 'no drag region outside the shell');
    check(!(await page.isVisible('.window-close')), 'no close button outside the shell');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  for (const [width, height] of [[970, 380], [1600, 420], [1400, 900]]) {
    await test(`the top strip's free area drags the window at ${width}x${height}`, async () => {
      const { page, errors } = await openPage();
      await page.setViewportSize({ width, height });
      await page.goto(`${base}/index.html`);
      await waitFor(page, () => window.__startOver() && !!document.querySelector('.window-drag-region'));
      // Points along the strip (5 % to 95 % of the width, its top and bottom
      // rows) that no control covers: every press there must start a drag.
      const points = await page.evaluate(() => {
        const strip = document.querySelector('.window-drag-region').getBoundingClientRect();
        const controls = [...document.querySelectorAll('button, .pad, .chord-display, .volume')].map((e) => e.getBoundingClientRect());
        const free = (x, y) => !controls.some((r) => x >= r.left - 1 && x <= r.right + 1 && y >= r.top - 1 && y <= r.bottom + 1);
        const found = [];
        for (let x = Math.ceil(strip.left) + 2; x < strip.right - 2; x += 37) {
          for (const y of [strip.top + 2, strip.bottom - 3]) if (free(x, y)) found.push([x, y]);
        }
        return { found, tried: Math.ceil((strip.right - strip.left - 4) / 37) * 2 };
      });
      check(points.found.length >= points.tried / 2, `only ${points.found.length} of ${points.tried} strip points are free of controls`);
      for (const [x, y] of points.found) {
        const before = (await calls(page, 'plugin:window|start_dragging')).length;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
        const after = (await calls(page, 'plugin:window|start_dragging')).length;
        check(after === before + 1, `a press at (${x}, ${y}) on ${await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.className, [x, y])} sent no start_dragging`);
      }
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  /** A booted page with the audio side started, so that commands go out. */
  async function playingPage(options = {}) {
    const opened = await openPage(options);
    await opened.page.goto(`${base}/index.html`);
    // the page start is over once the section-key probe and the device restore
    // have gone out and no command but the periodic ones came for a while
    await waitFor(opened.page, () => {
      const started = window.__mockShell.calls.filter((c) => !c.command.startsWith('ui_'));
      return (
        window.__startOver() &&
        started.some((c) => c.command === 'keyboard_has_section_key') &&
        started.some((c) => c.command === 'free_set_midi_out_channel')
      );
    });
    await opened.page.evaluate(() => (window.__mockShell.calls.length = 0));
    return opened;
  }
  const sent = (page, command) => calls(page, command).then((list) => list.map((c) => c.args));
  const litPads = (page, ids) =>
    page.evaluate((names) => names.filter((id) => document.querySelector(`[data-testid="${id}"]`)?.dataset.lit === '1'), ids);
  const RIFF = ['bass', 'low', 'mid', 'high'];

  await test('keys: Digit3 in C plays E minor with four velocities and lights every riff pad; Space lights only bass', async () => {
    const { page, errors } = await playingPage();
    await page.keyboard.down('Digit3');
    const [press] = await sent(page, 'free_press');
    check(press?.chordChange === true && press.velocities.length === 4, `press ${JSON.stringify(press)}`);
    check(JSON.stringify(press.source.token) === JSON.stringify({ key: 0, chord: 2, form: 0, range: 1 }), `token ${JSON.stringify(press.source)}`);
    check(JSON.stringify(await litPads(page, RIFF)) === JSON.stringify(RIFF), `lit ${await litPads(page, RIFF)}`);
    check((await litPads(page, ['free-pad-3'])).length === 1, 'the loaded pad is lit');
    const display = await page.textContent('[data-testid="chord-display"]');
    check(display === 'Em', `chord display "${display}"`);
    await page.keyboard.up('Digit3');
    check((await sent(page, 'free_press_end')).length === 1, 'the release ends the press');
    check((await litPads(page, RIFF)).length === 0, 'lights go off with the key');
    await page.keyboard.down('Space');
    check(JSON.stringify(await litPads(page, RIFF)) === '["bass"]', `Space lit ${await litPads(page, RIFF)}`);
    const space = (await sent(page, 'free_press'))[1];
    check(JSON.stringify(space.source.pads) === '[0]', `Space source ${JSON.stringify(space.source)}`);
    await page.keyboard.up('Space');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('keys: repeats and second downs play nothing; Escape kills all and later key-ups send nothing', async () => {
    const { page } = await playingPage();
    await page.keyboard.down('Digit5');
    await page.keyboard.down('Digit5'); // an auto-repeat
    await page.keyboard.down('ShiftLeft');
    check((await sent(page, 'free_press')).length === 1, 'a repeated key played again');
    await page.keyboard.press('Escape');
    check((await sent(page, 'free_kill_all')).length === 1, 'Escape sends free_kill_all');
    check((await litPads(page, RIFF)).length === 0, 'the riff lights go off');
    const played = () => page.evaluate(() => window.__mockShell.calls.filter((c) => !c.command.startsWith('ui_')).length);
    const before = await played();
    await page.keyboard.up('Digit5');
    await page.keyboard.up('ShiftLeft');
    const after = await played();
    check(after === before, `key-ups after Escape sent ${after - before} commands`);
    // shift is no longer active: pad 7 plays G/B, not Bdim
    await page.keyboard.press('Digit7');
    const seventh = (await sent(page, 'free_press')).at(-1);
    check(seventh.source.token.chord === 6, `shift survived Escape: ${JSON.stringify(seventh.source)}`);
    await page.close();
  });

  await test('keys: Ctrl+Digit1..4 choose deep, wide, mid, high; Tab switches the view; Minus under shift goes to A', async () => {
    const { page } = await playingPage();
    for (const [digit, name] of [['Digit1', 'deep'], ['Digit2', 'wide'], ['Digit3', 'mid'], ['Digit4', 'high']]) {
      await page.keyboard.press(`Control+${digit}`);
      const lit = await litPads(page, ['deep', 'wide', 'mid', 'high'].map((n) => `free-spread-${n}`));
      check(JSON.stringify(lit) === JSON.stringify([`free-spread-${name}`]), `after Ctrl+${digit}: ${lit}`);
    }
    check((await sent(page, 'free_press')).length === 0, 'a range shortcut played a chord');
    await page.keyboard.press('Tab');
    check((await page.textContent('[data-testid="free-pad-1"]')).startsWith('I'), 'Tab shows numerals');
    await page.keyboard.down('Digit8');
    await page.keyboard.press('Minus');
    await page.keyboard.up('Digit8');
    const key = await page.getAttribute('button[aria-label="choose key"]', 'aria-label').then(() => page.textContent('.key-button'));
    check(key.replace(/\s+/g, ' ').trim() === 'key: A', `key after shift+Minus: "${key}"`);
    // the logo opens the settings menu; the menu itself leaves the keys playing
    await page.click('button[aria-label="open menu"]');
    await page.keyboard.press('Digit1');
    check((await sent(page, 'free_press')).length === 1, 'a key did not play with the settings menu open');
    check((await litPads(page, ['F7'])).length === 1, 'F7 is lit while the menu is open');
    await page.keyboard.press('Escape');
    check((await sent(page, 'free_kill_all')).length === 0, 'the Escape that closes the menu is no panic');
    await page.keyboard.press('Digit1');
    check((await sent(page, 'free_press')).length === 2, 'keys play once the menu is closed');
    await page.close();
  });

  await test('keys: Caps Lock halves velocities while it is on', async () => {
    const { page } = await playingPage();
    await page.keyboard.press('Digit1');
    await page.keyboard.press('CapsLock');
    await page.keyboard.press('Digit1');
    await page.keyboard.press('CapsLock');
    await page.keyboard.press('Digit1');
    const [loud, soft, again] = await sent(page, 'free_press');
    check(loud.velocities.every((v) => v >= 50), `normal velocities ${loud.velocities}`);
    check(soft.velocities.every((v) => v <= 48), `soft pedal velocities ${soft.velocities}`);
    check(again.velocities.every((v) => v >= 50), `velocities once Caps Lock is off again ${again.velocities}`);
    await page.close();
  });

  await test('keys: focus loss finishes all presses; a text field never plays; IntlBackslash plays 23 in C', async () => {
    const { page } = await playingPage();
    await page.keyboard.down('Digit2');
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    check((await sent(page, 'free_press_finish_all')).length === 1, 'focus loss sends free_press_finish_all');
    await page.keyboard.up('Digit2');
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'field';
      document.body.append(field);
    });
    await page.focus('#field');
    await page.keyboard.type('3 zq');
    check((await sent(page, 'free_press')).length === 1, 'typing into a field played');
    check((await page.inputValue('#field')) === '3 zq', 'the field got its text');
    await page.evaluate(() => document.activeElement.blur());
    // the key left of Z, which the test driver's key list lacks: sent as the browser's own key event
    const cdp = await context.newCDPSession(page);
    const intl = (type) => cdp.send('Input.dispatchKeyEvent', { type, code: 'IntlBackslash', key: '\\', windowsVirtualKeyCode: 226 });
    await intl('rawKeyDown');
    const note = (await sent(page, 'free_press')).at(-1);
    check(note.source.kind === 'note' && note.source.note === 23, `IntlBackslash ${JSON.stringify(note.source)}`);
    await intl('keyUp');
    check((await sent(page, 'free_press_end')).at(-1)?.id === note.id, 'the key left of Z ends its note');
    await page.keyboard.down('Backquote');
    check((await litPads(page, ['F3'])).length === 1, 'Backquote holds shift');
    await page.keyboard.up('Backquote');
    check((await litPads(page, ['F3'])).length === 0, 'Backquote lets shift go');
    await page.close();
  });

  await test('pointer: a second finger on pad 5 releases pad 2; F3 holds shift while pressed', async () => {
    const { page } = await playingPage();
    const centre = async (id) => {
      const box = await page.locator(`[data-testid="${id}"]`).boundingBox();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    };
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    const two = await centre('free-pad-2');
    const five = await centre('free-pad-5');
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...two, id: 1 }] });
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_press'));
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...two, id: 1 }, { ...five, id: 2 }] });
    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'free_press').length === 2);
    const [first, second] = await sent(page, 'free_press');
    check(first.source.token.chord === 1 && second.source.token.chord === 4, `pads ${JSON.stringify([first.source, second.source])}`);
    const ends = await sent(page, 'free_press_end');
    check(ends.length === 1 && ends[0].id === first.id, `pad 2 not released: ${JSON.stringify(ends)}`);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'free_press_end').length === 2);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });

    const f3 = await centre('F3');
    await page.mouse.move(f3.x, f3.y);
    await page.mouse.down();
    check((await litPads(page, ['F3'])).length === 1, 'F3 lights while held');
    await page.mouse.up();
    check((await litPads(page, ['F3'])).length === 0, 'F3 lets go with the pointer');
    await page.close();
  });

  // takes: the core answers as it does for a take that loops and wrote its audio
  const TAKE_FOLDER = '/home/me/Music/Quiravo/user_recordings_free/jam';
  const TAKE_SCRIPT = {
    free_take_stop: { result: true },
    stop_audio_recording: { result: { take_id: 'x', files: ['x/x_master.wav'], stems: ['master'], warnings: [] } },
    finalize_audio_take: { result: TAKE_FOLDER },
    free_take_save: { result: `${TAKE_FOLDER}/jam.mid` },
  };
  const commandNames = (page, pattern) =>
    page.evaluate((source) => window.__mockShell.calls.map((c) => c.command).filter((c) => new RegExp(source).test(c)), pattern.source);
  const TAKE_COMMANDS = /^(start_audio_recording|free_take_|stop_audio_recording|cancel_audio_recording|finalize_audio_take|free_loop_stop|free_kill_all)/;
  const f7Face = (page) => page.$eval('[data-testid="F7"]', (e) => e.innerText.replace(/\s+/g, ' ').trim());
  /** The F7 button's backgrounds seen over 1.2 s of the page's time (a page on the held clock). */
  const f7Colours = (page) =>
    withClockStopped(page, async () => {
      const seen = new Set();
      for (let i = 0; i < 24; i += 1) {
        seen.add(await page.$eval('[data-testid="F7"]', (e) => e.style.background));
        await page.clock.runFor(50);
      }
      return seen;
    });

  await test('takes: shift+F7 arms a take that blinks; F7 with nothing played cancels it and opens no dialog', async () => {
    const { page, errors } = await playingPage({ script: { ...TAKE_SCRIPT, free_take_stop: { result: 'armed' } }, clock: true });
    check((await f7Face(page)) === 'menu', `F7 reads "${await f7Face(page)}"`);
    await page.keyboard.down('Digit8');
    check((await f7Face(page)) === 'rec', `F7 with shift reads "${await f7Face(page)}"`);
    await page.click('[data-testid="F7"]');
    await page.keyboard.up('Digit8');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_take_start'));
    const [start] = await sent(page, 'start_audio_recording');
    check(/^quiravo free \d{4}-\d\d-\d\d \d\d-\d\d-\d\d$/.test(start.takeId) && start.armed === true, `start ${JSON.stringify(start)}`);
    check((await f7Face(page)) === 'stop', `F7 while recording reads "${await f7Face(page)}"`);
    check((await litPads(page, ['F7'])).length === 1, 'F7 is lit while recording');
    check((await f7Colours(page)).size === 2, 'F7 does not blink while the take waits for its first note');
    await page.click('[data-testid="F7"]');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'cancel_audio_recording'));
    const order = await commandNames(page, TAKE_COMMANDS);
    check(JSON.stringify(order) === JSON.stringify(['start_audio_recording', 'free_take_start', 'free_kill_all', 'free_take_stop', 'cancel_audio_recording']), `commands ${order}`);
    await sleep(200);
    check((await page.locator('.modal-layer').count()) === 0, 'a dialog opened for an empty take');
    check((await f7Face(page)) === 'menu' && (await litPads(page, ['F7'])).length === 0, 'F7 is back to "menu"');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('takes: Ctrl+Digit0, a chord, Ctrl+Digit0 loop the take under "stop loop"; F7 opens the prompt; a save shows where it went', async () => {
    const { page, errors } = await playingPage({ script: TAKE_SCRIPT, clock: true });
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_take_start'));
    await page.keyboard.down('Digit3');
    check((await f7Colours(page)).size === 1, 'F7 still blinks after the first note');
    await page.keyboard.up('Digit3');
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'stop_audio_recording'));
    await waitFor(page, () => document.querySelector('[data-testid="F7"]').innerText.trim() === 'stop loop');
    check((await litPads(page, ['F7'])).length === 1, 'F7 is lit while the take loops');
    check((await page.locator('.save-prompt').count()) === 0, 'the prompt opened while the take loops');
    await page.click('[data-testid="F7"]');
    await page.waitForSelector('.save-prompt', { timeout: WAIT_MS });
    const boxes = await page.$$eval('.save-prompt-checks label', (labels) => labels.map((l) => [l.textContent, l.style.color]));
    check(JSON.stringify(boxes) === JSON.stringify([['audio', 'rgb(222, 222, 222)'], ['midi', 'rgb(151, 151, 151)']]), `check boxes ${JSON.stringify(boxes)}`);
    check((await f7Face(page)) === 'menu', 'F7 leaves "stop loop" once the loop ends');
    // keys typed into the name stay there
    const pressed = (await sent(page, 'free_press')).length;
    await page.keyboard.press('Control+A');
    await page.keyboard.type('jam 3');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.recording-saved', { timeout: WAIT_MS });
    const order = await commandNames(page, TAKE_COMMANDS);
    check((await sent(page, 'free_press')).length === pressed, 'typing the name played notes');
    const tail = order.slice(order.indexOf('free_kill_all'));
    check(JSON.stringify(tail) === JSON.stringify(['free_kill_all', 'free_take_stop', 'stop_audio_recording', 'free_loop_stop', 'finalize_audio_take', 'free_take_save']), `commands ${tail}`);
    const [finalized] = await sent(page, 'finalize_audio_take');
    const [midi] = await sent(page, 'free_take_save');
    check(finalized.name === 'jam 3' && midi.folder === TAKE_FOLDER && midi.filename === 'jam.mid' && midi.key === 'C', `saves ${JSON.stringify([finalized, midi])}`);
    check((await page.textContent('.recording-saved-name')) === 'jam', 'the dialog names the take folder');
    await page.keyboard.press('KeyQ');
    await waitFor(page, () => !document.querySelector('.recording-saved'));
    check((await sent(page, 'free_press')).length === pressed, 'the key that closed the dialog played');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('takes: a start the core refuses shows "recording could not start" until its × is used', async () => {
    const { page, errors } = await playingPage({ script: { start_audio_recording: { error: 'no output device' } } });
    await page.keyboard.press('Control+Digit0');
    await page.waitForSelector('[data-testid="free-record-error"]', { timeout: WAIT_MS });
    check((await page.textContent('.record-error-text')) === 'recording could not start', 'the notice text');
    check((await f7Face(page)) === 'menu' && (await sent(page, 'free_take_start')).length === 0, 'the take started anyway');
    await page.screenshot({ path: join(out, 'take-start-error.png') });
    await page.click('[data-testid="free-record-error"] button[aria-label="close notice"]');
    await waitFor(page, () => !document.querySelector('[data-testid="free-record-error"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('takes: a failed save reopens the prompt with its error line and offers only what is unsaved', async () => {
    const script = { ...TAKE_SCRIPT, finalize_audio_take: { error: 'finalize take: rename failed' }, free_take_save: { error: 'disk full' } };
    const { page, errors } = await playingPage({ script });
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_take_start'));
    await page.keyboard.press('Digit3');
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => document.querySelector('[data-testid="F7"]').innerText.trim() === 'stop loop');
    await page.keyboard.press('Control+Digit0');
    await page.waitForSelector('.save-prompt', { timeout: WAIT_MS });
    await page.keyboard.press('Enter');
    await waitFor(page, () => document.querySelector('#save-prompt-error')?.textContent === 'the take could not be saved');
    check((await page.$$eval('.save-prompt-checks label', (l) => l.map((e) => e.textContent))).join() === 'audio,midi', 'both are offered again');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, 'take-save-error.png') });
    // the audio goes through now; the midi file fails again and is offered alone
    await page.evaluate((folder) => window.__mockShell.setAnswer('finalize_audio_take', { result: folder }), TAKE_FOLDER);
    await page.keyboard.press('Enter');
    await waitFor(page, () => document.querySelector('#save-prompt-error')?.textContent === 'the midi file could not be saved');
    check((await page.locator('.save-prompt-checks').count()) === 0, 'one artifact shows no check boxes');
    await page.screenshot({ path: join(out, 'take-save-error-midi.png') });
    await page.evaluate((folder) => window.__mockShell.setAnswer('free_take_save', { result: `${folder}/jam.mid` }), TAKE_FOLDER);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.recording-saved', { timeout: WAIT_MS });
    const saves = await commandNames(page, /^(finalize_audio_take|free_take_save|cancel_audio_recording)$/);
    check(JSON.stringify(saves) === JSON.stringify(['finalize_audio_take', 'free_take_save', 'finalize_audio_take', 'free_take_save', 'free_take_save']), `saves ${saves}`);
    const midi = await sent(page, 'free_take_save');
    check(midi.at(-1).folder === TAKE_FOLDER && midi.at(-1).filename === 'jam.mid', `the last midi save ${JSON.stringify(midi.at(-1))}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  // a small library for the menu: tones, and one instrument too large to load unasked
  const LIBRARY_SCRIPT = {
    list_instruments: {
      result: [
        { category: 'pianos', tone: 11, sidecar: { id: 'upright2', name: 'dusty piano' } },
        { category: 'pianos', tone: 12, sidecar: { id: 'grand.big', name: 'concert grand' } },
        { category: 'organs', tone: 13, sidecar: { id: 'organ.b', name: 'barn organ' } },
      ],
    },
    list_synth_presets: { result: [{ name: 'pad 1' }] },
    get_menu_metadata: { result: { instrumentJsons: {}, orderFiles: { 'chords/_order.txt': 'organs\npianos' } } },
    estimate_instrument_ram: { result: { needsConfirm: false, bytesAfter: 0, availableRamBytes: 0 } },
  };

  await test('instrument menu: a long folder ends above the bottom of the default 970x380 window, its "more below" mark shown', async () => {
    const many = Array.from({ length: 24 }, (_, i) => ({ category: 'pianos', tone: 20 + i, sidecar: { id: `piano.${i}`, name: `piano number ${i + 1}` } }));
    const script = { ...LIBRARY_SCRIPT, list_instruments: { result: [...LIBRARY_SCRIPT.list_instruments.result, ...many] } };
    const { page, errors } = await playingPage({ script, storage: { 'quiravo-free.instrument': 'organ.b' } });
    await page.click('button[aria-label="choose instrument"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-menu"]'));
    await page.click('.instrument-row.folder:has-text("pianos")');
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-menu"] .dropdown-more'));
    const seen = await page.evaluate(() => {
      const menu = document.querySelector('[data-testid="instrument-menu"]').getBoundingClientRect();
      const mark = document.querySelector('[data-testid="instrument-menu"] .dropdown-more');
      const r = mark.getBoundingClientRect();
      return { bottom: menu.bottom, height: innerHeight, markShown: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === mark };
    });
    check(seen.bottom <= seen.height, `the menu ends at ${seen.bottom}, below the window's ${seen.height}`);
    check(seen.markShown, 'the "more below" mark is hidden');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, 'instrument-menu-long-folder.png') });
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('instrument menu: letters search, Enter chooses after free_kill_all; keys do not play while it is open', async () => {
    const { page, errors } = await playingPage({ script: LIBRARY_SCRIPT, storage: { 'quiravo-free.instrument': 'organ.b' } });
    await page.click('button[aria-label="choose instrument"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-menu"]'));
    const rows = await page.$$eval('.instrument-row', (list) => list.map((r) => r.textContent));
    check(JSON.stringify(rows) === JSON.stringify(['organs ▶', 'pianos ▶', 'synth: custom ▶']), `menu rows ${rows}`);
    await page.screenshot({ path: join(out, 'instrument-menu.png') });
    await page.keyboard.press('Control+Digit0');
    await page.keyboard.type('dusty pi');
    check((await page.inputValue('[data-testid="picker-search-field"]')) === 'dusty pi', 'the search field shows the query');
    check((await sent(page, 'free_press')).length === 0, 'typing into the menu played');
    await page.screenshot({ path: join(out, 'instrument-search.png') });
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'set_tone'));
    const order = await page.evaluate(() => window.__mockShell.calls.map((c) => c.command).filter((c) => ['free_kill_all', 'estimate_instrument_ram', 'set_tone'].includes(c)));
    check(JSON.stringify(order) === JSON.stringify(['free_kill_all', 'estimate_instrument_ram', 'set_tone']), `order ${order}`);
    check(JSON.stringify((await sent(page, 'set_tone'))[0]) === '{"tone":11}', 'the chosen tone is loaded');
    check(!(await page.isVisible('[data-testid="instrument-menu"]')), 'the menu closes');
    check((await page.textContent('.instrument-name')) === 'dusty piano', 'the picker names the choice');
    check((await page.evaluate(() => localStorage.getItem('quiravo-free.instrument'))) === 'upright2', 'the choice is stored');
    await page.click('button[aria-label="choose instrument"]');
    // Typed before the menu stands, the letters would reach the playing surface.
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-menu"]'));
    await page.keyboard.type('zq');
    await waitFor(page, () => !!document.querySelector('[data-testid="inst-no-matches"]'));
    await page.keyboard.press('Escape');
    await waitFor(page, () => { const m = document.querySelector('[data-testid="inst-no-matches"]'); return !m || m.offsetParent === null; });
    check(await page.isVisible('[data-testid="instrument-menu"]'), 'Escape ends the search first');
    await page.keyboard.press('Escape');
    await waitFor(page, () => { const m = document.querySelector('[data-testid="instrument-menu"]'); return !m || m.offsetParent === null; });
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('instrument menu: a large instrument asks first; "keep current" keeps the instrument playing', async () => {
    const script = { ...LIBRARY_SCRIPT, estimate_instrument_ram: { result: { needsConfirm: true, bytesAfter: 5 * 2 ** 30, availableRamBytes: 3 * 2 ** 30 } } };
    const { page } = await playingPage({ script, storage: { 'quiravo-free.instrument': 'synth_custom:pad 1' } });
    await page.click('button[aria-label="choose instrument"]');
    await page.click('.instrument-row.folder >> text=pianos');
    await page.click('.instrument-row[data-id="grand.big"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-ram-question"]'));
    const question = await page.textContent('[data-testid="instrument-ram-question"] p');
    check(question.includes('concert grand') && question.includes('5.0 GB') && question.includes('3.0 GB'), `question "${question}"`);
    await page.screenshot({ path: join(out, 'instrument-memory-question.png') });
    await page.click('text=keep current');
    await waitFor(page, () => !document.querySelector('[data-testid="instrument-ram-question"]'));
    check((await page.textContent('.instrument-name')) === 'pad 1', 'the instrument that plays stays selected');
    check((await sent(page, 'approve_instrument_ram')).length === 0, 'a refusal is not approved');
    check(JSON.stringify(await sent(page, 'set_tone')) === '[]', 'nothing else is loaded');
    await page.evaluate(() => window.__mockShell.fire('instrument-load-failed', { tone: 2, found: 0 }));
    check(!(await page.isVisible('[data-testid="instrument-notice"]')), 'a preset is not a failed library load');
    await page.close();
  });

  await test('a load the core reports as failed names the instrument in a notice', async () => {
    const { page } = await playingPage({ script: LIBRARY_SCRIPT, storage: { 'quiravo-free.instrument': 'organ.b' } });
    await waitFor(page, () => window.__mockShell.listenerCount('instrument-load-failed') > 0);
    await page.evaluate(() => window.__mockShell.fire('instrument-load-failed', { tone: 13, found: 0 }));
    await waitFor(page, () => !!document.querySelector('[data-testid="instrument-notice"]'));
    const text = await page.textContent('[data-testid="instrument-notice"]');
    check(text.startsWith('barn organ could not be loaded'), `notice "${text}"`);
    await page.close();
  });

  // ---- the credits view and the DAW setup guide ----

  const CREDITS_SCRIPT = {
    list_instruments: {
      result: [
        { category: 'pianos', tone: 300, sidecar: { id: 'grand', name: 'Grand' } },
        { category: 'organs', sidecar: { id: 'b3', name: 'B3', coreTone: 302 } },
      ],
    },
    get_menu_metadata: { result: { instrumentJsons: {}, orderFiles: { '_order.txt': 'pianos\norgans\n' } } },
    list_instrument_credits: {
      result: [
        { tone: 300, description: 'Concert grand recorded by Ann Smith', author: 'Ann Smith', licenceTag: 'CC0', creditPath: '/lib/pianos/grand/credit.txt' },
        { tone: 302, description: 'Drawbar organ', author: 'Cleo', licenceTag: 'CC-BY', creditPath: null },
      ],
    },
    list_shared_credits: {
      result: [
        { category: 'pianos', name: 'Hammer noises', description: null, author: 'Dee', licenceTag: null, creditPath: '/lib/x' },
        { category: 'mallets', name: 'Marimba room', description: null, author: 'Eve', licenceTag: null, creditPath: '/lib/y' },
      ],
    },
    list_credit_sections: {
      result: [
        { title: 'FX PANEL DSP', note: null, entries: [{ name: 'Plate reverb - after a classic design', description: null, author: 'Hal', licenceTag: null, creditPath: null }], footer: 'patent pending' },
        { title: 'FONTS', note: null, entries: [{ name: 'Other fonts: DejaVu Sans', description: null, author: 'Jo', licenceTag: null, creditPath: null }], footer: null },
      ],
    },
  };

  async function creditsPage(script) {
    const opened = await openPage({ script });
    await opened.page.goto(`${base}/fx.html`);
    await waitFor(opened.page, () => window.__startOver());
    await opened.page.evaluate(() => window.__setCreditsOpen(true));
    return opened;
  }

  await test('credits: sections in menu order, shared credits only under shown sections, a credit file opened', async () => {
    const { page, errors } = await creditsPage(CREDITS_SCRIPT);
    await waitFor(page, () => document.querySelectorAll('.credits-section').length === 4);
    const titles = await page.$$eval('.credits-section h2', (hs) => hs.map((h) => h.textContent));
    check(JSON.stringify(titles) === JSON.stringify(['pianos', 'organs', 'fx panel dsp', 'fonts']), `sections ${titles}`);
    const text = await page.textContent('[data-testid="credits-layer"]');
    check(!text.includes('Marimba room'), 'a shared credit without its section is listed');
    const grand = await page.textContent('.credits-section[data-section="PIANOS"] li');
    check(grand === 'Grand — Concert grand recorded by Ann Smith — info/licence', `grand line "${grand}"`);
    check(text.includes('patent pending (UK application filed 5 November 2026)'), 'the patent footer');
    await page.screenshot({ path: join(out, 'credits.png') });
    await page.click('.credits-section[data-section="PIANOS"] li button');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'open_credit_file'));
    const opened = (await calls(page, 'open_credit_file'))[0].args;
    check(opened.path === '/lib/pianos/grand/credit.txt', `opened ${JSON.stringify(opened)}`);
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('[data-testid="credits-layer"]'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('credits: with the catalogue sections failing, the instruments are still listed', async () => {
    const { page, errors } = await creditsPage({ ...CREDITS_SCRIPT, list_credit_sections: { error: 'catalogue unreadable' } });
    await waitFor(page, () => document.querySelectorAll('.credits-section').length === 2);
    const titles = await page.$$eval('.credits-section h2', (hs) => hs.map((h) => h.textContent));
    check(JSON.stringify(titles) === JSON.stringify(['pianos', 'organs']), `sections ${titles}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  const daws = dropdownHelpers(waitFor);
  await test('daw guide: the Linux guide under a Linux user agent, the choice kept, the Mac guide elsewhere', async () => {
    const { page, errors } = await openPage();
    await page.goto(`${base}/fx.html`);
    await waitFor(page, () => window.__startOver());
    check(/Linux|X11/.test(await page.evaluate(() => navigator.userAgent)), 'the browser does not say Linux');
    await page.evaluate(() => window.__setDawSetupOpen(true));
    await waitFor(page, () => !!document.querySelector('table.daw-guide'));
    const titles = await page.$$eval('.daw-guide-title th', (ths) => ths.map((th) => th.textContent));
    check(JSON.stringify(titles) === JSON.stringify(['Linux setup', 'REAPER setup', 'Troubleshooting']), `rows ${titles}`);
    const table = await page.textContent('table.daw-guide');
    check(table.includes('menu → midi out: choose Midi Through Port-0'), 'the MIDI output path is not the menu row');
    check(!/multi-channel/i.test(table) && !table.includes('Settings → AUDIO/MIDI'), 'unprepared text in the guide');
    await page.screenshot({ path: join(out, 'daw-guide-linux.png') });
    await daws.choose(page, 'daw-guide-choice', 'Bitwig Studio');
    await page.click('[data-testid="daw-guide-close"]');
    await page.evaluate(() => window.__setDawSetupOpen(true));
    await waitFor(page, () => !!document.querySelector('table.daw-guide'));
    const chosen = await daws.dropdownText(page, 'daw-guide-choice');
    check(chosen === 'Bitwig Studio', `chosen after reopening: ${chosen}`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();

    const mac = await openPage();
    await mac.page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }));
    await mac.page.goto(`${base}/fx.html`);
    await waitFor(mac.page, () => window.__startOver());
    await mac.page.evaluate(() => window.__setDawSetupOpen(true));
    await waitFor(mac.page, () => !!document.querySelector('table.daw-guide'));
    const first = await mac.page.$eval('.daw-guide-title th', (th) => th.textContent);
    check(first === 'MacOS setup', `first row "${first}"`);
    await mac.page.close();
  });

  await test('daw guide: at 600x250 the DAW list and its "more below" mark end inside the window', async () => {
    const { page, errors } = await openPage();
    await page.setViewportSize({ width: 600, height: 250 });
    await page.goto(`${base}/fx.html`);
    await waitFor(page, () => window.__startOver());
    await page.evaluate(() => window.__setDawSetupOpen(true));
    await waitFor(page, () => !!document.querySelector('table.daw-guide'));
    await page.click('[data-testid="daw-guide-choice"] .dropdown-button');
    await waitFor(page, () => !!document.querySelector('.dropdown-backdrop .dropdown-more'));
    const seen = await page.evaluate(() => {
      const mark = document.querySelector('.dropdown-backdrop .dropdown-more').getBoundingClientRect();
      const list = document.querySelector('.dropdown-backdrop .dropdown-list').getBoundingClientRect();
      return { mark: [mark.top, mark.bottom], list: [list.top, list.bottom], height: innerHeight };
    });
    await page.screenshot({ path: join(out, 'daw-guide-list-600x250.png') });
    check(seen.mark[1] <= seen.height && seen.list[1] <= seen.mark[0] + 1, `the list spans ${seen.list}, its mark ${seen.mark}, in a window ${seen.height} high`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('focus ring: none after a click and Escape on the key, instrument and DAW buttons; Tab shows one', async () => {
    const ring = (page) =>
      page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return { on: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0, what: `${e.tagName} ${e.getAttribute('aria-label') ?? e.className}` };
      });
    const { page, errors } = await openPage({ script: LIBRARY_SCRIPT, storage: { 'quiravo-free.instrument': 'organ.b' } });
    await page.goto(`${base}/fx.html`);
    await waitFor(page, () => window.__startOver());
    const lit = [];
    for (const [button, list] of [
      ['button[aria-label="choose key"]', '[data-testid="key-list"]'],
      ['button[aria-label="choose instrument"]', '[data-testid="instrument-menu"]'],
    ]) {
      await page.click(button);
      await waitFor(page, (sel) => !!document.querySelector(sel), list);
      await page.keyboard.press('Escape');
      await waitFor(page, (sel) => !document.querySelector(sel), list);
      const seen = await ring(page);
      if (seen.on) lit.push(seen.what);
    }
    await page.evaluate(() => window.__setDawSetupOpen(true));
    await waitFor(page, () => !!document.querySelector('table.daw-guide'));
    await page.click('[data-testid="daw-guide-choice"] .dropdown-button');
    await waitFor(page, () => !!document.querySelector('.dropdown-backdrop'));
    await page.keyboard.press('Escape');
    await waitFor(page, () => !document.querySelector('.dropdown-backdrop'));
    const daw = await ring(page);
    if (daw.on) lit.push(daw.what);
    check(lit.length === 0, `a focus ring after Escape on: ${lit.join('; ')}`);
    await page.keyboard.press('Tab');
    const tabbed = await ring(page);
    check(tabbed.on, `no focus ring on ${tabbed.what} reached with Tab`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  // ---- the update dialog ----

  await test('update: offered at the audio start, downloading with its size, then failed verification', async () => {
    const { page, errors } = await openPage({
      script: {
        'plugin:updater|check': { result: { version: '1.4.0', notes: 'faster' } },
        updateEvents: [
          { event: 'Started', data: { contentLength: 12_600_000 } },
          { event: 'Progress', data: { chunkLength: 6_300_000 } },
          { event: 'Finished' },
        ],
        updateEventGapMs: 1500,
        'plugin:updater|download_and_install': { error: 'minisign: signature verification failed' },
      },
    });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => !!document.getElementById('free-update-install'));
    check((await calls(page, 'plugin:updater|check')).length === 1, 'not one check');
    check((await page.textContent('#free-update-window')).includes('quiravo free 1.4.0'), 'no version line');
    await page.screenshot({ path: join(out, 'update-available.png') });
    await page.click('#free-update-install');
    await waitFor(page, () => document.getElementById('free-update-progress')?.dataset.percent === '50');
    const heading = await page.textContent('.update-heading');
    check(heading === 'update available  (13 MB)', `heading "${heading}"`);
    check((await page.textContent('#free-update-window')).includes('downloading…'), 'not downloading');
    await page.screenshot({ path: join(out, 'update-installing.png') });
    await waitFor(page, () => !!document.getElementById('free-update-retry'), 10000);
    const text = await page.textContent('#free-update-window');
    check(text.includes('Update failed.') && text.includes('the update failed verification, so nothing was installed'), `failed dialog "${text}"`);
    await page.screenshot({ path: join(out, 'update-failed.png') });
    await page.click('#free-update-skip');
    await waitFor(page, () => !document.getElementById('free-update-window'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('update: Ctrl+Digit0 starts a take over the offered update, which hides until the take ends', async () => {
    const { page, errors } = await openPage({ script: { 'plugin:updater|check': { result: { version: '1.4.0', notes: 'faster' } }, ...TAKE_SCRIPT } });
    await page.goto(`${base}/index.html`);
    await waitFor(page, () => !!document.getElementById('free-update-install'));
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_take_start'));
    await waitFor(page, () => !document.getElementById('free-update-window'));
    await page.keyboard.press('Control+Digit0');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'free_take_stop'));
    await waitFor(page, () => !!document.getElementById('free-update-install'));
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  // ---- the output FX panel ----

  const FX_SCRIPT = {
    get_audio_sample_rate: { result: 48000 },
    fx_get_bypass_states: { result: [false, true, true, false, false, true, false, false, true, false, true, false] },
    fx_get_module_output_gain_db: { result: -1.5 },
    fx_default_nam_path: { result: '/amps/03_Plexi_Lead.nam' },
    fx_load_nam: { result: '03_Plexi_Lead.nam' },
    fx_default_cab_ir_path: { result: '/ir/4x12_V30.wav' },
    fx_load_ir: { result: '4x12_V30.wav (2048 samples, 43ms)' },
    fx_default_reverb_ir_path: { result: '/ir/010_Plate.wav' },
    fx_load_reverb_ir: { result: '010_Plate.wav (96000 samples, 2000ms)' },
    fx_get_reverb_ir_info: { result: [96000, 48000] },
    fx_get_meters: { result: Array.from({ length: 85 }, (_, i) => (i < 24 && i % 2 === 1 ? 0.5 : i === 0 ? 0.4 : 0)) },
    list_fx_presets: { result: [{ name: 'warm', is_factory: true }, { name: 'mine', is_factory: false }] },
    load_fx_preset: { result: '{\n  "version": 1,\n  "params": { "delayMix": 0.4 }\n}' },
  };

  /** The page with the FX handle, booted, its calls cleared; the panel open when asked. */
  async function fxPage({ open = true, script = FX_SCRIPT, storage = {}, clock = false } = {}) {
    const opened = await openPage({ script, storage, clock });
    await opened.page.goto(`${base}/fx.html`);
    await waitFor(opened.page, () => window.__startOver() && window.__mockShell.calls.some((c) => c.command === 'fx_set_bypass' && c.args.module === 11));
    if (open) {
      await opened.page.evaluate(() => window.__setFxPanelOpen(true));
      await waitFor(opened.page, () => !!document.querySelector('[data-testid="fx-strip-limit"]') && window.__mockShell.calls.some((c) => c.command === 'fx_get_meters'));
    }
    return opened;
  }

  await test('fx panel: the page start sends its sequence in order', async () => {
    const { page, errors } = await fxPage({ open: false });
    const recorded = await page.evaluate(() =>
      window.__mockShell.calls.filter((c) => c.command.startsWith('fx_') || c.command === 'get_audio_sample_rate').map((c) => [c.command, c.args]),
    );
    const sequence = recorded.map(([command, args]) => describeFxCall(command, args));
    const expected = FX_START_SEQUENCE;
    check(JSON.stringify(sequence) === JSON.stringify(expected), `start-up sequence:\n${sequence.join('\n')}`);
    check(!(await page.isVisible('.fx-layer')), 'the panel is not drawn before it opens');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('fx panel: meters are polled every 50 ms while open, and no more once closed', async () => {
    const { page, errors } = await fxPage({ clock: true });
    const polls = () => page.evaluate(() => window.__mockShell.calls.filter((c) => c.command === 'fx_get_meters').map((c) => c.at));
    // a second of the page's time, its clock held and moved on by hand
    const during = await withClockStopped(page, async () => {
      const before = (await polls()).length;
      await page.clock.runFor(1000);
      return (await polls()).slice(before);
    });
    const gaps = during.slice(1).map((t, i) => t - during[i]);
    check(during.length === 20 && gaps.every((gap) => gap === 50), `${during.length} polls in one second, ${gaps.join(' ')} ms apart`);
    await page.screenshot({ path: join(out, 'fx-panel-default.png') });
    await page.click('[data-testid="fx-close"]');
    await waitFor(page, () => getComputedStyle(document.querySelector('.fx-layer')).display === 'none' && !window.__fxPanelIsOpen());
    const after = await withClockStopped(page, async () => {
      const closed = (await polls()).length;
      await page.clock.runFor(1000);
      return (await polls()).length - closed;
    });
    check(after === 0, `${after} polls in the second after closing`);
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('fx panel: a knob drag sends fx_set_param on every move; Ctrl-click bypasses its strip without moving it', async () => {
    const { page } = await fxPage();
    const box = await page.locator('[data-testid="fx-delayMix"] svg').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.evaluate(() => (window.__mockShell.calls.length = 0));
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i += 1) await page.mouse.move(x, y - 4 * i);
    await page.mouse.up();
    const mixes = (await sent(page, 'fx_set_param')).filter((a) => a.module === 'delay' && a.param === 'dry_wet').map((a) => a.value);
    check(mixes.length === 5 && mixes.every((v, i) => i === 0 || v > mixes[i - 1]), `drag sent ${JSON.stringify(mixes)}`);

    await page.evaluate(() => (window.__mockShell.calls.length = 0));
    const fb = await page.locator('[data-testid="fx-delayFb"] svg').boundingBox();
    await page.keyboard.down('Control');
    await page.mouse.move(fb.x + fb.width / 2, fb.y + fb.height / 2);
    await page.mouse.down();
    await page.mouse.move(fb.x + fb.width / 2 + 1, fb.y + fb.height / 2 - 1);
    await page.mouse.up();
    await page.keyboard.up('Control');
    // heartbeats and meter polls go on meanwhile
    const calls = await page.evaluate(() => window.__mockShell.calls.map((c) => [c.command, c.args]).filter(([c]) => c !== 'fx_get_meters' && !c.startsWith('ui_')));
    check(JSON.stringify(calls) === JSON.stringify([['fx_set_bypass', { module: 6, bypassed: true }]]), `Ctrl-click sent ${JSON.stringify(calls)}`);
    check((await page.getAttribute('[data-testid="fx-strip-delay"]', 'data-bypassed')) === '1', 'the strip shows bypassed');
    await page.close();
  });

  await test('fx panel: a clip flag turns the strip name red for a second', async () => {
    const { page } = await fxPage({ clock: true });
    const clipped = Array.from({ length: 85 }, (_, i) => (i === 72 + 9 ? 1 : 0));
    const name = '[data-testid="fx-strip-squash"] .fx-strip-name';
    const meters = (m) => page.evaluate((r) => window.__mockShell.setAnswer('fx_get_meters', { result: r }), m);
    const pageNow = () => page.evaluate(() => Date.now());
    /** Moves the held clock on until the name's clip mark reads `mark` (within 2 s of page time). */
    const clockUntil = async (mark) => {
      for (let moved = 0; (await page.$eval(name, (e) => e.dataset.clip)) !== mark; moved += 10) {
        check(moved < 2000, `the clip mark never read ${mark}`);
        await page.clock.runFor(10);
      }
    };
    // on the page's clock, held and moved on by hand: the mark comes with the
    // poll that reads the flag and goes with the first one a second later
    const redFor = await withClockStopped(page, async () => {
      await meters(clipped);
      await clockUntil('1');
      check((await page.$eval(name, (e) => getComputedStyle(e).color)) === 'rgb(240, 110, 110)', 'the name is drawn red');
      const redAt = await pageNow();
      await meters(Array(85).fill(0));
      await clockUntil('0');
      return (await pageNow()) - redAt;
    });
    check(redFor >= 950 && redFor <= 1100, `red for ${redFor} ms of the page's time`);
    await page.close();
  });

  await test('fx panel: a failing preset load leaves the current name; a good one names itself', async () => {
    const { page } = await fxPage();
    await page.click('[data-testid="fx-preset-button"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="fx-preset-list"]'));
    await page.click('.fx-preset-item >> text=warm');
    await waitFor(page, () => document.querySelector('[data-testid="fx-preset-button"]').textContent === 'warm');
    await page.evaluate(() => window.__mockShell.setAnswer('load_fx_preset', { error: 'preset file unreadable' }));
    const warned = await page.evaluate(() => window.__pageLogged.length);
    await page.click('button[aria-label="next fx preset"]');
    // the failed load is over once the panel has written its warning
    await waitFor(page, (n) => window.__pageLogged.length > n, warned);
    const [first, second] = await sent(page, 'load_fx_preset');
    check(first.name === 'warm' && first.isFactory === true && second.name === 'mine', `loads ${JSON.stringify([first, second])}`);
    check((await page.textContent('[data-testid="fx-preset-button"]')) === 'warm', 'a failed load changed the name');
    await page.close();
  });

  // "wide" spaces the letters out: WebKitGTK draws the panel's texts wider than
  // Chromium does, and the layout must hold either way
  for (const [width, height, wide] of [[600, 250, false], [600, 250, true], [800, 400, true], [1440, 900, false], [1920, 1080, false], [2560, 1440, false]]) {
    await test(`fx panel: at ${width}x${height}${wide ? ' with wide lettering' : ''} no strip's content overlaps another or leaves the panel, every control shows, and every number box is labelled`, async () => {
      const { page, errors } = await fxPage();
      await page.setViewportSize({ width, height });
      if (wide) await page.addStyleTag({ content: '.fx-panel * { letter-spacing: 0.1em; }' });
      await page.evaluate(() => document.fonts.ready);
      // the panel takes the new window size at its next drawing
      await waitFor(page, () => Math.abs(parseFloat(document.querySelector('.fx-panel').style.zoom) - window.__fxPanelZoom()) < 1e-4);
      await page.screenshot({ path: join(out, `fx-panel-${width}x${height}${wide ? '-wide' : ''}.png`) });
      const { faults } = await page.evaluate(() => window.__fxLayout());
      check(faults.length === 0, faults.join('; '));
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  // The reverb's name against the room its row gives it, window width by
  // window width: the shipped response's name is whole at every size, and a
  // user's long one takes the room REV has and gives its whole name on hover.
  const REVERB_NAMES = [
    ['the shipped response', 'oldhall_long.wav (230400 samples, 4800ms)', 'oldhall long'],
    ["a user's long-named response", 'spring_tank_with_a_rather_long_name.wav (96000 samples, 2000ms)', 'spring tank with a rather long name'],
  ];
  const NAME_SIZES = [
    ...[250, 400].flatMap((height) => Array.from({ length: 51 }, (_, i) => [600 + i * 10, height])),
    [1024, 640], [1440, 900], [1920, 1080], [2560, 1440],
  ];
  for (const [what, answer, shown] of REVERB_NAMES) {
    for (const wide of [false, true]) {
      await test(`fx panel: the name of ${what} where it can be whole at every window size from 600x250 to 2560x1440${wide ? ' with wide lettering' : ''}`, async () => {
        const script = { ...FX_SCRIPT, fx_default_reverb_ir_path: { result: `/ir/${answer.split(' ')[0]}` }, fx_load_reverb_ir: { result: answer } };
        const { page, errors } = await fxPage({ script });
        if (wide) await page.addStyleTag({ content: '.fx-panel * { letter-spacing: 0.1em; }' });
        await page.evaluate(() => document.fonts.ready);
        await waitFor(page, (text) => document.querySelector('[data-testid="fx-asset-rev"]')?.textContent === text, shown);
        const faults = [];
        for (const [width, height] of NAME_SIZES) {
          await page.setViewportSize({ width, height });
          await waitFor(page, () => Math.abs(parseFloat(document.querySelector('.fx-panel').style.zoom) - window.__fxPanelZoom()) < 1e-4);
          const layout = await page.evaluate(() => window.__fxLayout());
          faults.push(...layout.faults.map((f) => `${width}x${height}: ${f}`));
          if (width === 1920) await page.screenshot({ path: join(out, `fx-panel-reverb-name-${shown.split(' ')[0]}${wide ? '-wide' : ''}.png`) });
        }
        check(faults.length === 0, faults.join('\n'));
        check(errors.length === 0, `page errors: ${errors}`);
        await page.close();
      });
    }
  }

  for (const layer of ['fx panel', 'credits']) {
    await test(`notices: "recording could not start" raised over the ${layer} shows above it`, async () => {
      const { page, errors } = await fxPage({ open: layer === 'fx panel', script: { ...FX_SCRIPT, start_audio_recording: { error: 'no output device' } } });
      if (layer === 'credits') await page.evaluate(() => window.__setCreditsOpen(true));
      await page.keyboard.press('Control+Digit0');
      await page.waitForSelector('[data-testid="free-record-error"]', { timeout: WAIT_MS });
      const onTop = await page.$eval('[data-testid="free-record-error"]', (notice) => {
        const r = notice.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit?.closest('[data-testid="free-record-error"]') ? true : `${hit?.className}`;
      });
      check(onTop === true, `the notice lies under "${onTop}"`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }

  await test('fx panel: screenshot in the light mono theme', async () => {
    const { page, errors } = await fxPage({ storage: { 'quiravo-free.theme': '5' } });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(out, 'fx-panel-light-mono.png') });
    check((await page.$eval('.fx-panel', (e) => getComputedStyle(e).backgroundColor)) === 'rgb(0, 0, 0)', 'the panel keeps its own colours');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('fx panel: while it is open the top strip drags the window and "×" closes the panel, then the window', async () => {
    const { page, errors } = await fxPage();
    // Real clicks: each fails when another element would take the press.
    const drags = (await calls(page, 'plugin:window|start_dragging')).length;
    await page.click('[data-testid="window-drag-region"]', { timeout: WAIT_MS });
    check((await calls(page, 'plugin:window|start_dragging')).length === drags + 1, 'a press on the top strip started no drag');
    check(await page.isVisible('.fx-layer'), 'a press on the top strip closed the panel');
    await page.click('button[aria-label="Close window"]', { timeout: WAIT_MS });
    await waitFor(page, () => getComputedStyle(document.querySelector('.fx-layer')).display === 'none' && !window.__fxPanelIsOpen());
    check((await calls(page, 'plugin:window|close')).length === 0, 'the first "×" closed the window, not the panel');
    await page.click('button[aria-label="Close window"]', { timeout: WAIT_MS });
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'plugin:window|close'));
    // The panel's own close button is not hidden under the window's.
    await page.evaluate(() => window.__setFxPanelOpen(true));
    await page.click('[data-testid="fx-close"]', { timeout: WAIT_MS });
    await waitFor(page, () => getComputedStyle(document.querySelector('.fx-layer')).display === 'none' && !window.__fxPanelIsOpen());
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  const PACK = '/home/me/Downloads/Warm Pad.quiravo';
  const installed = { id: 'Warm Pad', tone: 300, category: 'pads', name: 'Warm Pad', dest: '/lib/chords/pads/Warm Pad', moved: true, alreadyInstalled: false };

  await test('a pack queued before the page loaded is offered once; "install" sends its path, shows where it went and reads the menu again', async () => {
    const script = { ...LIBRARY_SCRIPT, take_pending_open_packs: { results: [[PACK], []] }, install_quiravo_pack: { result: installed } };
    const { page, errors } = await playingPage({ script });
    await waitFor(page, () => !!document.querySelector('[data-testid="pack-offer"]'));
    const offer = await page.textContent('[data-testid="pack-offer"] p');
    check(offer === 'install the instrument pack Warm Pad.quiravo?', `offer "${offer}"`);
    await page.screenshot({ path: join(out, 'pack-offer.png') });
    // Announced again (the core sends the event too): taken again, nothing new.
    await page.evaluate((path) => window.__mockShell.fire('open-quiravo-pack', path), PACK);
    await waitFor(page, () => window.__mockShell.calls.filter((c) => c.command === 'take_pending_open_packs').length >= 1);
    await page.click('[data-testid="pack-offer"] button:text-is("install")');
    await waitFor(page, () => !!document.querySelector('[data-testid="pack-outcome"]'));
    const outcome = await page.textContent('[data-testid="pack-outcome"]');
    check(outcome.startsWith('Warm Pad installed in /lib/chords/pads/Warm Pad'), `outcome "${outcome}"`);
    check(JSON.stringify(await sent(page, 'install_quiravo_pack')) === JSON.stringify([{ path: PACK }]), 'the path is sent once');
    await waitFor(page, () => window.__mockShell.calls.some((c) => c.command === 'list_instruments'));
    check(!(await page.isVisible('[data-testid="pack-offer"]')), 'offered once');
    check(errors.length === 0, `page errors: ${errors}`);
    await page.close();
  });

  await test('"cancel" installs nothing; a pack announced later is offered, and a failed install shows the error', async () => {
    const script = {
      ...LIBRARY_SCRIPT,
      take_pending_open_packs: { results: [[PACK], ['/x/Broken.quiravo'], []] },
      install_quiravo_pack: { error: 'Broken.quiravo could not be read as a QUIRAVO pack: bad magic' },
    };
    const { page } = await playingPage({ script });
    await waitFor(page, () => !!document.querySelector('[data-testid="pack-offer"]'));
    await page.click('[data-testid="pack-offer"] button:text-is("cancel")');
    await waitFor(page, () => !document.querySelector('[data-testid="pack-offer"]'));
    check((await sent(page, 'install_quiravo_pack')).length === 0, 'cancel installs nothing');
    await page.evaluate(() => window.__mockShell.fire('open-quiravo-pack', '/x/Broken.quiravo'));
    await page.evaluate(() => window.__mockShell.fire('open-quiravo-pack', '/x/Broken.quiravo'));
    await waitFor(page, () => !!document.querySelector('[data-testid="pack-offer"]'));
    check((await page.textContent('[data-testid="pack-offer"] p')) === 'install the instrument pack Broken.quiravo?', 'the later pack is offered');
    await page.click('[data-testid="pack-offer"] button:text-is("install")');
    await waitFor(page, () => !!document.querySelector('[data-testid="pack-outcome"].failed'));
    check((await page.textContent('[data-testid="pack-outcome"]')).startsWith('Broken.quiravo could not be read as a QUIRAVO pack: bad magic'), 'the error is shown');
    check(!(await page.isVisible('[data-testid="pack-offer"]')), 'announced twice, offered once');
    await page.close();
  });

  await settingsMenuTests({ test, check, waitFor, openPage, playingPage, calls, sent, sleep, base, out });
  await touchModeTests({ test, check, waitFor, openPage, playingPage, calls, sent, sleep, base, out });
  await midiMapTests({ test, check, waitFor, openPage, playingPage, sent, sleep, base, out });
  await contrastTests({ test, check, waitFor, playingPage, withClockStopped, libraryScript: LIBRARY_SCRIPT, takeScript: TAKE_SCRIPT });

  for (const theme of THEMES) {
    await test(`theme ${theme.id} (${theme.label}) from storage, with screenshot`, async () => {
      // the riff pads show the loaded chord's note names
      const names = { free_chord_view: { result: [['A♭2'], ['E♭3', 'G3'], ['A♭3', 'C4'], ['E♭4']] } };
      const { page, errors } = await openPage({ script: names, storage: { 'quiravo-free.theme': String(theme.id) } });
      await page.goto(`${base}/index.html`);
      await waitFor(page, () => window.__startOver());
      const classes = await page.evaluate(() => [...document.querySelector('.page-root').classList].filter((c) => c !== 'page-root'));
      check(JSON.stringify(classes) === JSON.stringify(theme.classes), `classes ${classes}`);
      const bodyHighContrast = await page.evaluate(() => document.body.classList.contains('body-highcontrast'));
      check(bodyHighContrast === (theme.id === 6), 'body-highcontrast only in the high-contrast theme');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(out, `theme-${theme.id}-${theme.label}.png`) });

      // chord names with their signs, in both views: G7sus4/C in C (pad 7's
      // modifier in the sevenths), then in A♭ the loaded A♭maj7 with shift held,
      // which turns pad 7 into the half-diminished seventh
      const shot = async (name) => {
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(out, `theme-${theme.id}-${name}.png`) });
      };
      const display = () => page.textContent('[data-testid="chord-display"]');
      for (const code of ['Digit0', 'Digit9', 'Digit7']) await page.keyboard.press(code);
      check((await display()) === 'G7sus4/C', `display "${await display()}"`);
      await shot('letters-g7sus4-over-c');
      await page.keyboard.press('Tab');
      await shot('numerals-g7sus4-over-c');
      await page.keyboard.press('Tab');
      await page.click('button[aria-label="choose key"]');
      await waitFor(page, () => !!document.querySelector('[data-testid="key-list"]'));
      if (theme.id === 0) await shot('key-list');
      await page.click('.key-list-item[data-key="A♭"]');
      for (const code of ['Digit9', 'Digit7', 'Digit1']) await page.keyboard.press(code);
      check((await display()) === 'A♭maj7', `display "${await display()}"`);
      await page.keyboard.down('Digit8');
      check((await page.getAttribute('[data-testid="free-pad-7"]', 'aria-label')) === 'Gm7(♭5)', 'shift turns pad 7 half-diminished');
      await shot('letters-ab-maj7-shift');
      await page.keyboard.press('Tab');
      await shot('numerals-ab-maj7-shift');
      await page.keyboard.up('Digit8');
      // every sign has a glyph in a bundled font: drawn in that font with
      // different system fallbacks behind it, it measures the same (a sign the
      // font lacks takes the fallbacks' differing widths)
      const unbundled = await page.evaluate(async () => {
        const signs = ['△', '°', '∅', '─', '⌘', '↵', '␣', '▲', '▼', '◀', '▶', '⇧', '−', '♭', '♯', '𝄫', '𝄪'];
        const families = ['ADLaM Display', 'DejaVu Sans', 'Noto Music'];
        const ctx = document.createElement('canvas').getContext('2d');
        const width = (font, sign) => {
          ctx.font = font;
          return ctx.measureText(sign).width;
        };
        const missing = [];
        for (const sign of signs) {
          await Promise.all(families.map((f) => document.fonts.load(`40px "${f}"`, sign)));
          const widths = (f) => ['monospace', 'serif', 'cursive'].map((fallback) => width(`40px "${f}", ${fallback}`, sign));
          if (!families.some((f) => new Set(widths(f)).size === 1)) missing.push(sign);
        }
        return missing;
      });
      check(unbundled.length === 0, `signs without a bundled font: ${unbundled.join(' ')}`);
      check(errors.length === 0, `page errors: ${errors}`);
      await page.close();
    });
  }
} finally {
  await context.close();
  await clocked.then((started) => started.close(), () => undefined);
  rmSync(clockedDir, { recursive: true, force: true });
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(browserHome, { recursive: true, force: true });
  rmSync(served, { recursive: true, force: true });
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
