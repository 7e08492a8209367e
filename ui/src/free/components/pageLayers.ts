// Which overlays of the page are open. Their panels own the content; the page
// root only needs to know what the close button and the key handlers should do.

import { computed, effect, signal } from '@preact/signals';
import { findBridge } from '../../ipc/bridge';

/**
 * The page's stacking order, bottom to top: every full-window layer and every
 * dialog takes its z-index from here. Dialogs lie above every page layer: they
 * want an answer first, and the update offer comes up by itself, whatever the
 * musician has open at that moment. The dialogs a musician brings up lie over
 * that offer, and the bug report, which the application menu opens at any
 * time, over them all. Notices (a failed recording, a pack's outcome, a failed
 * load, touch mode's) lie over every page layer, since they may be raised from
 * any of them. The window's drag strip and close button go just above whatever
 * is open (`windowControlsZ`).
 */
export const LAYER_Z = {
  menu: 650,
  fx: 900,
  subPage: 950,
  /** A centred drop-down's list, over the page layer it was opened from. */
  dropdownList: 960,
  notice: 980,
  update: 1000,
  dialog: 1010,
  bugReport: 1100,
} as const;

export type DialogLevel = 'update' | 'dialog' | 'bugReport';

export const menuOpen = signal(false);
/** The settings menu's sub-pages; drawn only inside the open menu. */
export const midiMapEditorOpen = signal(false);
export const dawSetupOpen = signal(false);
export const creditsOpen = signal(false);
/** A settings page (the MIDI map editor or the DAW guide) is open: the keys do not play. */
export const menuPageOpen = computed(() => midiMapEditorOpen.value || dawSetupOpen.value);
export const fxPanelOpen = signal(false);
/** The instrument picker's menu. */
export const instrumentMenuOpen = signal(false);
/** The pointer rests on the logo button: the controls show their keys. */
export const keyHintsShown = signal(false);

function closeMenuPages(): void {
  midiMapEditorOpen.value = false;
  dawSetupOpen.value = false;
  creditsOpen.value = false;
}

// closing the menu closes its sub-pages with it, whoever closed it
effect(() => {
  if (!menuOpen.value) closeMenuPages();
});

/**
 * The topmost open full-window layer. The credits and the DAW guide lie over
 * everything the menu opens; the MIDI map editor is drawn inside the menu's own
 * layer.
 */
export const openPageLayer = computed<'sub-page' | 'fx' | 'menu' | null>(() => {
  if (creditsOpen.value || dawSetupOpen.value) return 'sub-page';
  if (fxPanelOpen.value) return 'fx';
  return menuOpen.value ? 'menu' : null;
});

const PAGE_LAYER_Z = { 'sub-page': LAYER_Z.subPage, fx: LAYER_Z.fx, menu: LAYER_Z.menu } as const;

/** Count of open modal boxes (save prompt, dialogs); keys then stay inside them. */
export const modalDepth = signal(0);

/**
 * A shown dialog. `dismiss` answers it as its cancel or "later" does; null
 * while it offers no way out.
 */
export interface ShownDialog {
  readonly level: DialogLevel;
  dismiss: (() => void) | null;
}

/** In the order they were shown: among dialogs of one level, the later lies on top. */
const shownDialogs = signal<readonly ShownDialog[]>([]);

/** Registers a shown dialog; answers the function that removes it again. */
export function showDialog(entry: ShownDialog): () => void {
  shownDialogs.value = [...shownDialogs.value, entry];
  return () => {
    shownDialogs.value = shownDialogs.value.filter((d) => d !== entry);
  };
}

/** The z-index a dialog is drawn at: its level's, raised by the dialogs of that level shown before it. */
export function dialogZIndex(entry: ShownDialog): number {
  const below = shownDialogs.value.filter((d) => d.level === entry.level).indexOf(entry);
  return LAYER_Z[entry.level] + Math.max(0, below);
}

function topDialog(): ShownDialog | null {
  const shown = shownDialogs.value;
  let top: ShownDialog | null = null;
  for (const d of shown) if (!top || dialogZIndex(d) > dialogZIndex(top)) top = d;
  return top;
}

/** What lies on top: a dialog, a page layer, or nothing over the playing surface. */
export const topLayer = computed<'dialog' | 'sub-page' | 'fx' | 'menu' | null>(() =>
  shownDialogs.value.length > 0 ? 'dialog' : openPageLayer.value,
);

/**
 * The drag strip's and close button's z-index: over whatever is open they stay
 * on top, so that the window can be moved and closed with a layer or a dialog
 * up. Null over the playing surface alone, where the strip lies below the top
 * bar's controls.
 */
export const windowControlsZ = computed<number | null>(() => {
  const dialog = topDialog();
  if (dialog) return dialogZIndex(dialog) + 1;
  const layer = openPageLayer.value;
  return layer ? PAGE_LAYER_Z[layer] + 1 : null;
});

/**
 * The window's close button closes what lies on top: a dialog, answered as its
 * cancel or "later" would (the window itself when the dialog offers no way out,
 * such as an update being installed), else the menu with its pages, else the FX
 * panel, else the window.
 */
export function closeFromWindowButton(scope: object = globalThis): void {
  const dialog = topDialog();
  if (dialog) {
    if (dialog.dismiss) dialog.dismiss();
    else closeWindow(scope);
    return;
  }
  if (openPageLayer.value === 'sub-page' || menuOpen.value) {
    menuOpen.value = false;
    closeMenuPages();
    return;
  }
  if (fxPanelOpen.value) {
    fxPanelOpen.value = false;
    return;
  }
  closeWindow(scope);
}

function closeWindow(scope: object): void {
  findBridge(scope)
    ?.closeWindow?.()
    .catch((err: unknown) => console.warn('[IPC] close window failed:', err));
}

export function startWindowDrag(scope: object = globalThis): void {
  findBridge(scope)
    ?.startDragging?.()
    .catch((err: unknown) => console.warn('[IPC] start dragging failed:', err));
}
