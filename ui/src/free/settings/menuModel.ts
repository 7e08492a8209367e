// What the settings menu shows of the devices, read afresh each time it opens,
// and what its device rows and the Escape key do.

import { signal } from '@preact/signals';
import { creditsOpen, dawSetupOpen, menuOpen, midiMapEditorOpen } from '../components/pageLayers';
import type { DeviceSettingsStore } from './deviceSettings';
import { deviceRows, type DeviceRows } from './menuOptions';

export interface SettingsMenuDeps {
  devices: DeviceSettingsStore;
  insideShell: () => boolean;
}

const EMPTY_ROWS: DeviceRows = deviceRows(
  { audioOut: null, midiIn: null, midiOut: null, midiOutChannel: 1 },
  { audioOutputs: [], currentAudio: null, midiInputs: { real: [], virtual: [] }, midiOutputs: [] },
);

export class SettingsMenuModel {
  readonly rows = signal<DeviceRows>(EMPTY_ROWS);
  /** The audio output was changed since the page started; the core takes it at its next start. */
  readonly restartToApply = signal(false);
  private reading = 0;

  constructor(private readonly deps: SettingsMenuDeps) {}

  /** Reads the four device lists at once (inside the shell only) and redraws the rows. */
  async readDevices(): Promise<void> {
    const { devices } = this.deps;
    const settings = devices.read();
    if (!this.deps.insideShell()) {
      this.rows.value = deviceRows(settings, { audioOutputs: [], currentAudio: null, midiInputs: { real: [], virtual: [] }, midiOutputs: [] });
      return;
    }
    const reading = ++this.reading;
    const [audioOutputs, currentAudio, midiInputs, midiOutputs] = await Promise.all([
      devices.listAudioOutputs(),
      devices.currentAudioOutput(),
      devices.listMidiInputs(),
      devices.listMidiOutputs(),
    ]);
    // an older reading that answers late must not replace a newer one
    if (reading !== this.reading) return;
    this.rows.value = deviceRows(devices.read(), { audioOutputs, currentAudio, midiInputs, midiOutputs });
  }

  chooseAudioOut(value: string): void {
    this.rows.value = { ...this.rows.value, audioOutValue: value };
    this.restartToApply.value = true;
    void this.deps.devices.chooseAudioOutput(value === '' ? null : value);
  }

  chooseMidiIn(value: string): void {
    this.rows.value = { ...this.rows.value, midiInValue: value };
    void this.deps.devices.chooseMidiInput(value === '' ? null : value);
  }

  chooseMidiOut(value: string): void {
    this.rows.value = { ...this.rows.value, midiOutValue: value };
    void this.deps.devices.chooseMidiOutput(value === '' ? null : value);
  }

  chooseChannel(channel: number): void {
    this.rows.value = { ...this.rows.value, channel };
    void this.deps.devices.chooseMidiOutChannel(channel);
  }
}

/**
 * Escape inside the open menu, once the dialogs and drop-down lists above it
 * have had theirs: the credits view, else the MIDI map editor, else the DAW
 * guide, else the menu itself.
 */
export function escapeInMenu(): void {
  if (creditsOpen.value) creditsOpen.value = false;
  else if (midiMapEditorOpen.value) midiMapEditorOpen.value = false;
  else if (dawSetupOpen.value) dawSetupOpen.value = false;
  else menuOpen.value = false;
}

/** The menu body's zoom for the page's scale factor. */
export function menuZoom(scale: number): number {
  if (!(scale > 0)) return 1;
  return Math.max(0.6, scale);
}
