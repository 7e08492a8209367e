// The page's one playing model, wired to the store, the free-audio sender and the
// instrument information, and the riff pads' note names.

import { freeAudioInvoke, freeAudioSend } from '../audio/freeAudio';
import { isMacPlatform } from '../components/dragToStep';
import { instrumentMenuOpen, menuOpen, menuPageOpen, modalDepth } from '../components/pageLayers';
import { instrumentInfo } from '../instruments/instrumentInfo';
import { InstrumentLoader } from '../instruments/instrumentLoading';
import { PackOffers } from '../instruments/packOffers';
import { obtainInvoke } from '../../ipc/invoke';
import { ChordViewState } from '../labels/chordView';
import { freePlayStore } from '../store/store';
import { pageStorage } from '../store/pageStorage';
import { shellUpdater } from '../update/shellUpdater';
import { UpdateFlow } from '../update/updateFlow';
import { KeyboardPlay } from './keyboard';
import { FreePlay } from './presses';
import { ScreenPads } from './screenPads';
import { TakeState, takeKeyboardHooks } from './takeState';
import { Humaniser } from './velocities';

export const takeState = new TakeState({
  invoke: freeAudioInvoke,
  send: freeAudioSend,
  forgetPresses: () => freePlay.forgetPresses(),
  keyName: () => freePlayStore.key.value,
});
export const humaniser = new Humaniser({ softPedal: () => freePlayStore.softPedal.value });
export const freePlay = new FreePlay({
  store: freePlayStore,
  send: freeAudioSend,
  info: instrumentInfo,
  humaniser,
  take: takeState,
});

export const updateFlow = new UpdateFlow({
  updater: () => shellUpdater(),
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  takeActive: () => takeState.active.value,
  lastNoteAt: () => freePlay.lastNoteAt.value,
});

export const keyboardPlay = new KeyboardPlay({
  store: freePlayStore,
  play: freePlay,
  invoke: freeAudioInvoke,
  mac: isMacPlatform(),
  hooks: {
    ...takeKeyboardHooks(takeState),
    // the settings menu and the FX panel leave the keys playing (a musician turns
    // the reverb while playing; a number box being typed into keeps its own keys);
    // the menu's pages do not, and an open modal box keeps every key, wherever
    // the focus rests
    settingsOpen: () => menuPageOpen.value || modalDepth.value > 0,
    openSettingsMenu: () => (menuOpen.value = true),
    instrumentListOpen: () => instrumentMenuOpen.value,
  },
});

export const screenPads = new ScreenPads({
  store: freePlayStore,
  play: freePlay,
  keys: keyboardPlay,
  take: takeState,
  toggleSettingsMenu: () => (menuOpen.value = !menuOpen.value),
});

export const instrumentLoader = new InstrumentLoader({
  store: freePlayStore,
  info: instrumentInfo,
  send: freeAudioSend,
  invoke: freeAudioInvoke,
  panic: () => keyboardPlay.panic(),
  closeMenu: () => (instrumentMenuOpen.value = false),
  storage: pageStorage(),
});

/** Packs opened with the application, offered for install; the menu is read again after each. */
export const packOffers = new PackOffers({ invoke: () => obtainInvoke(), reloadMenu: () => instrumentLoader.refreshList() });

/** The riff pads' note names; the surface starts `chordViews.watch()` when it is drawn. */
export const chordViews = new ChordViewState({ store: freePlayStore, info: instrumentInfo, invoke: freeAudioInvoke });

/** Asks the core for the loaded chord's note names when the chord changed. */
export function refreshChordView(): Promise<void> {
  return chordViews.refresh();
}
