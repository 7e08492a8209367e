// The page as built, with the output FX panel open, telling the application's
// front-end log how the panel is laid out each time the window settles at a
// new size: the window test resizes the real window and reads the lines. F9
// names the reverb's response as the core names a user's long-named file it
// loaded; the sizes measured from then on are reported as "WxH/long".

import '../browser/fxPanelPage';
import { panelZoom } from '../../src/free/fx/fxMath';
import { fxPanel } from '../../src/free/fx/panelInstance';
import { fxLayout } from '../support/fxLayout';

const LONG_NAMED_FILE = 'spring_tank_with_a_rather_long_name.wav';

interface Shell {
  invoke: (command: string, args?: unknown) => Promise<unknown>;
}

const shell = (window as unknown as { __QUIRAVO__?: Shell }).__QUIRAVO__;
const handles = window as unknown as { __setFxPanelOpen: (open: boolean) => void };
const SETTLE_MS = 1500;
// A fault is looked at again a few times before it is reported: the panel's
// first opening can still lie under the splash when the window first settles.
const LOOKS = 5;
let looks = 0;

function report(): void {
  const zoom = document.querySelector<HTMLElement>('.fx-panel')?.style.zoom ?? '?';
  // a resize can be reported before the panel has taken its new zoom
  if (!(Math.abs(Number(zoom) - panelZoom(window.innerWidth, window.innerHeight)) < 1e-4)) return settle();
  const layout = fxLayout();
  // the strips are drawn once the first opening has asked the core
  if (layout.strips.length === 0) return settle();
  if (layout.faults.length > 0 && ++looks < LOOKS) return settle();
  looks = 0;
  const size = `${window.innerWidth}x${window.innerHeight}${longName ? '/long' : ''}`;
  const name = layout.reverbName;
  const lines = [
    ...layout.strips.map((s) => `[fx-layout] ${size} strip ${s.name} ${s.top}..${s.bottom} holds ${s.contentTop}..${s.contentBottom} hidden ${s.hidden} of ${s.width}`),
    ...(name ? [`[fx-layout] ${size} reverb name "${name.text}" shown in ${name.shown} of ${name.needs}`] : []),
    ...layout.faults.map((f) => `[fx-layout] ${size} fault ${f}`),
    `[fx-layout] ${size} zoom ${zoom} strips ${layout.strips.length} meters ${layout.meters.min}..${layout.meters.max} faults ${layout.faults.length}`,
  ];
  void shell?.invoke('frontend_error_log', { lines });
}

let timer: ReturnType<typeof setTimeout> | undefined;
function settle(): void {
  clearTimeout(timer);
  timer = setTimeout(report, SETTLE_MS);
}

let longName = false;
window.addEventListener(
  'keydown',
  (event) => {
    const rev = fxPanel.assets.value.rev;
    if (event.key !== 'F9' || !rev) return;
    const folder = rev.path.slice(0, rev.path.lastIndexOf('/') + 1);
    fxPanel.assets.value = { ...fxPanel.assets.value, rev: { path: folder + LONG_NAMED_FILE, name: `${LONG_NAMED_FILE} (96000 samples, 2000ms)` } };
    longName = true;
    looks = 0;
    settle();
  },
  true,
);

window.addEventListener('resize', () => {
  looks = 0;
  settle();
});
handles.__setFxPanelOpen(true);
settle();
