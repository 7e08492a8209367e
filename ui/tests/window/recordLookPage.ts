// The page as built; once a take records, it shows the five themes in turn and
// tells the application's front-end log where the recording button lies and
// in what colour its lettering is drawn, so that the window test can measure
// the button's face on the screen the way WebKitGTK paints it.

import '../../src/main';
import { currentTheme, THEMES } from '../../src/free/theme/themes';

interface Shell {
  invoke: (command: string, args?: unknown) => Promise<unknown>;
}

const shell = (window as unknown as { __QUIRAVO__?: Shell }).__QUIRAVO__;
const report = (line: string) => void shell?.invoke('frontend_error_log', { lines: [`[rec-look] ${line}`] });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// long enough for the window test to take its picture on a busy machine
const HOLD_MS = 8000;
// and for WebKitGTK to paint the new theme before it is reported
const SETTLE_MS = 3000;

async function run(): Promise<void> {
  const button = () => document.querySelector<HTMLElement>('[data-testid="F7"]');
  while (button()?.innerText.trim() !== 'stop') await sleep(100);
  for (const theme of THEMES) {
    currentTheme.value = theme.id;
    await sleep(SETTLE_MS);
    const f7 = button();
    const face = f7?.querySelector<HTMLElement>('.pad-face');
    if (!f7 || !face) continue;
    const box = f7.getBoundingClientRect();
    const style = getComputedStyle(face);
    const stroke = parseFloat(style.webkitTextStrokeWidth) >= 2 ? style.webkitTextStrokeColor : 'none';
    const place = [box.left, box.top, box.width, box.height].map((v) => Math.round(v * devicePixelRatio)).join(' ');
    report(`${theme.id} box ${place} text ${style.color} stroke ${stroke}`);
    await sleep(HOLD_MS);
  }
  report('done');
}

void run();
