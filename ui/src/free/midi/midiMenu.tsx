// The settings menu's controller row and MIDI map editor, given to the menu by
// the page's MIDI and LED instances.

import { LED_PROTOCOLS, type LedState } from '../lights/ledProtocol';
import { provideMenuExtension, type MenuExtensions } from '../settings/menuExtensions';
import { MidiMapEditor } from './MidiMapEditor';
import type { MidiMapStore } from './midiMapStore';

/** The menu's "led protocol", "direct play" and "edit map" controls for these instances. */
export function midiMenuExtensions(store: MidiMapStore, leds: LedState): MenuExtensions {
  return {
    ledProtocol: {
      options: LED_PROTOCOLS,
      current: leds.protocol,
      // a controller's protocol brings its own map along
      choose: (id) => store.choosePresetForLedProtocol(id),
    },
    directPlay: {
      on: store.direct,
      toggle: () => store.setMidiDirect(!store.direct.value),
    },
    midiMapEditor: (props) => <MidiMapEditor store={store} {...props} />,
  };
}

export function provideMidiMenu(store: MidiMapStore, leds: LedState): void {
  provideMenuExtension(midiMenuExtensions(store, leds));
}
