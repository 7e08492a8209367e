// What the page starts once it is drawn. Every step is started in this order and
// none waits for the one before; each step reports its own failures, and one
// that throws does not keep the later ones from starting.

export interface PageStartSteps {
  loadMusicFont(): unknown;
  restoreDeviceSettings(): unknown;
  startAudioSide(): unknown;
  probeSectionKey(): unknown;
  installKeyboard?(): unknown;
  startUpdateCheck?(): unknown;
  listenAppMenu(): unknown;
  listenMidiInput?(): unknown;
  startLedFeedback?(): unknown;
}

export const PAGE_START_ORDER: ReadonlyArray<keyof PageStartSteps> = [
  'loadMusicFont',
  'restoreDeviceSettings',
  'startAudioSide',
  'probeSectionKey',
  'installKeyboard',
  'startUpdateCheck',
  'listenAppMenu',
  'listenMidiInput',
  'startLedFeedback',
];

export function startPage(steps: PageStartSteps): void {
  for (const name of PAGE_START_ORDER) {
    const step = steps[name];
    if (!step) continue;
    try {
      const started = step.call(steps);
      if (started instanceof Promise) started.catch((err: unknown) => console.warn(`[free] ${name} failed`, err));
    } catch (err) {
      console.warn(`[free] ${name} failed`, err);
    }
  }
}

/** Musical signs are drawn in Noto Music; asking for it early keeps the first labels from changing font. */
export function loadMusicFont(doc: Document = document): Promise<unknown> {
  const fonts = doc.fonts;
  if (!fonts || typeof fonts.load !== 'function') return Promise.resolve();
  return fonts.load('1em "Noto Music"').catch(() => undefined);
}
