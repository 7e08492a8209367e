// The page's one MIDI map, MIDI play and LED feedback, wired to the page's
// playing model, storage and shell. The page start loads the stored settings
// (`loadMidiSettings`), subscribes to MIDI input (`subscribeMidiInput`) and
// starts the LED feedback (`startLedFeedback`).

import { callUntyped, obtainInvoke } from '../../ipc/invoke';
import { listenEvent } from '../../ipc/events';
import { LedFeedback } from '../lights/ledFeedback';
import { LedState } from '../lights/ledProtocol';
import { freePlay, humaniser, keyboardPlay } from '../play/playing';
import { deviceSettings } from '../settings/pageMenus';
import { pageStorage } from '../store/pageStorage';
import { freePlayStore } from '../store/store';
import { MidiMapStore } from './midiMapStore';
import { MidiPlay, pagePlayActions } from './midiPlay';

const storage = pageStorage();

export const ledState = new LedState(storage);

export const midiMapStore = new MidiMapStore({ storage, setLedProtocol: (id) => ledState.setLedProtocol(id) });

export const midiPlay = new MidiPlay({
  map: midiMapStore,
  leds: ledState,
  actions: pagePlayActions({ keys: keyboardPlay, play: freePlay, humaniser, store: freePlayStore }),
});

export const ledFeedback = new LedFeedback({
  state: ledState,
  map: midiMapStore,
  key: freePlayStore.key,
  shiftHeld: freePlayStore.shiftHeld,
  invoke: () => {
    const invoke = obtainInvoke();
    return invoke ? (command, args) => callUntyped(invoke, command as never, args) : null;
  },
  listen: (event, handler) => listenEvent(event, handler),
  storedInputPort: () => deviceSettings.read().midiIn,
});

/** Reads the stored LED protocol and MIDI map; once, when the page loads. */
export function loadMidiSettings(): void {
  ledState.load();
  midiMapStore.load();
}

export function handleMidiInput(...args: Parameters<MidiPlay['handleMidiInput']>): void {
  midiPlay.handleMidiInput(...args);
}

export function subscribeMidiInput(): Promise<() => void> {
  return midiPlay.subscribeMidiInput((handler) => listenEvent('midi-input', handler));
}

export function startLedFeedback(): () => void {
  return ledFeedback.startLedFeedback();
}
