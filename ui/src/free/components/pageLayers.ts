// Which overlays of the page are open. Their panels own the content; the page
// root only needs to know what the close button and the key handlers should do.

import { computed, effect, signal } from '@preact/signals';
import { findBridge } from '../../ipc/bridge';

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
 * The topmost open full-window layer that the window's drag strip and close
 * button must stay above, so that the window can still be moved and closed
 * while it is open. The credits and the DAW guide lie over everything the menu
 * opens; the MIDI map editor is drawn inside the menu's own layer. Modal boxes
 * are not in it: they ask for an answer first and cover the window's controls.
 */
export const openPageLayer = computed<'sub-page' | 'fx' | 'menu' | null>(() => {
  if (creditsOpen.value || dawSetupOpen.value) return 'sub-page';
  if (fxPanelOpen.value) return 'fx';
  return menuOpen.value ? 'menu' : null;
});

/** Count of open modal boxes (save prompt, dialogs); keys then stay inside them. */
export const modalDepth = signal(0);

/** The window's close button: closes the menu with its pages, else the FX panel, else the window. */
export function closeFromWindowButton(scope: object = globalThis): void {
  if (openPageLayer.value === 'sub-page' || menuOpen.value) {
    menuOpen.value = false;
    closeMenuPages();
    return;
  }
  if (fxPanelOpen.value) {
    fxPanelOpen.value = false;
    return;
  }
  findBridge(scope)
    ?.closeWindow?.()
    .catch((err: unknown) => console.warn('[IPC] close window failed:', err));
}

export function startWindowDrag(scope: object = globalThis): void {
  findBridge(scope)
    ?.startDragging?.()
    .catch((err: unknown) => console.warn('[IPC] start dragging failed:', err));
}
