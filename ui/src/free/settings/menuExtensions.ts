// The settings menu's rows and sub-page that other parts of the page own: the
// LED protocol choice, MIDI direct play and the MIDI map editor. The menu draws
// their controls and calls what the owners provide here; a control whose owner
// has not provided it yet is drawn disabled. (The credits view and the DAW guide
// draw their own layers, opened by their flags in pageLayers.)

import { signal, type ReadonlySignal } from '@preact/signals';
import type { ComponentType } from 'preact';

export interface LedProtocolRow {
  options: ReadonlyArray<{ id: string; label: string }>;
  current: ReadonlySignal<string>;
  choose(id: string): void;
}

export interface DirectPlayRow {
  on: ReadonlySignal<boolean>;
  toggle(): void;
}

/** A sub-page drawn over the menu, on the menu's background; `onClose` is its own close button. */
export type SubPage = ComponentType<{ onClose: () => void; background?: string }>;

export interface MenuExtensions {
  ledProtocol: LedProtocolRow | null;
  directPlay: DirectPlayRow | null;
  midiMapEditor: SubPage | null;
}

export const menuExtensions = signal<MenuExtensions>({
  ledProtocol: null,
  directPlay: null,
  midiMapEditor: null,
});

/** Called by a row's owner once, when its module starts. */
export function provideMenuExtension(part: Partial<MenuExtensions>): void {
  menuExtensions.value = { ...menuExtensions.value, ...part };
}
