// The audio output, MIDI ports and MIDI channel the player chose: kept in page
// storage, applied to the core when the page starts, and the lists and choose
// actions behind the settings menu's device rows.
//
// Everything here talks to the core only inside the shell; outside it the lists
// are empty and nothing is sent. A command that fails (a device command this
// build does not have yet among them) only writes a warning and counts as an
// empty answer, so the menu still opens and a choice is still stored, to be
// applied at the next start.

import type { CommandArgs, CommandName, Invoke } from '../../generated/commands';
import { callUntyped } from '../../ipc/invoke';
import type { PageStorage } from '../store/pageStorage';

export interface DeviceSettings {
  /** null: the system default. */
  audioOut: string | null;
  /** null: all real ports. */
  midiIn: string | null;
  /** "": all ports, chosen explicitly; null: never chosen. */
  midiOut: string | null;
  /** 1..16. */
  midiOutChannel: number;
}

export const DEVICES_KEY = 'devices';

export const DEFAULT_DEVICE_SETTINGS: Readonly<DeviceSettings> = { audioOut: null, midiIn: null, midiOut: null, midiOutChannel: 1 };

export interface MidiInputLists {
  real: string[];
  virtual: string[];
}

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function validChannel(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= 16 ? value : 1;
}

/** The stored settings; missing or unreadable text gives the defaults field by field. */
export function parseDeviceSettings(text: string | null): DeviceSettings {
  if (text === null) return { ...DEFAULT_DEVICE_SETTINGS };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...DEFAULT_DEVICE_SETTINGS };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_DEVICE_SETTINGS };
  const stored = value as Record<string, unknown>;
  return {
    audioOut: nonEmptyText(stored.audioOut),
    midiIn: nonEmptyText(stored.midiIn),
    midiOut: typeof stored.midiOut === 'string' ? stored.midiOut : null,
    midiOutChannel: validChannel(stored.midiOutChannel),
  };
}

/** A port the DAW guides have users name after the product. */
export function isProductPort(name: string): boolean {
  return name.toLowerCase().includes('quiravo');
}

/** Product ports first, each group in its own order. */
export function productPortsFirst(names: readonly string[]): string[] {
  return [...names.filter(isProductPort), ...names.filter((name) => !isProductPort(name))];
}

/** The output port to use: "" means all ports; an unknown or missing choice falls to the first product port. */
export function resolveMidiOutput(stored: string | null, outputs: readonly string[]): string | null {
  if (stored === '') return null;
  if (stored !== null && outputs.includes(stored)) return stored;
  return outputs.find(isProductPort) ?? null;
}

/** The settings file's key that start-up reads for the output device; absent or blank: the system default. */
export const OUTPUT_DEVICE_SETTING = 'modeSetup_audioOutputDevice';

/** The settings file's object: {} when there is no file yet, null when its text is not a JSON object. */
function settingsObject(text: unknown): Record<string, unknown> | null {
  if (text === null || text === undefined) return {};
  if (typeof text !== 'string') return null;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

export interface DeviceSettingsDeps {
  storage: PageStorage;
  /** The shell's call function; null outside the shell. */
  invoke: () => Invoke | null;
}

export class DeviceSettingsStore {
  constructor(private readonly deps: DeviceSettingsDeps) {}

  read(): DeviceSettings {
    return parseDeviceSettings(this.deps.storage.read(DEVICES_KEY));
  }

  store(changes: Partial<DeviceSettings>): void {
    this.deps.storage.write(DEVICES_KEY, JSON.stringify({ ...this.read(), ...changes }));
  }

  /** The command's answer, or null outside the shell or when it fails. Never throws. */
  async command<K extends CommandName>(command: K, args?: CommandArgs[K]): Promise<unknown> {
    const invoke = this.deps.invoke();
    if (!invoke) return null;
    try {
      return await callUntyped(invoke, command, args ?? {});
    } catch (err) {
      console.warn(`[free-devices] ${command} failed`, err);
      return null;
    }
  }

  async listAudioOutputs(): Promise<string[]> {
    return texts(await this.command('list_output_devices'));
  }

  async currentAudioOutput(): Promise<string | null> {
    return nonEmptyText(await this.command('get_output_device'));
  }

  /** The core opens its stream before the page starts, so a choice reaches the stream through the settings file read at start-up. */
  async chooseAudioOutput(name: string | null): Promise<void> {
    this.store({ audioOut: name });
    await this.command('set_output_device', { name });
    this.settingsFileWrites = this.settingsFileWrites.then(() => this.saveOutputForNextStart(name));
    await this.settingsFileWrites;
  }

  private settingsFileWrites: Promise<void> = Promise.resolve();

  /** Rewrites the output key of the settings file and keeps every other key; a file that cannot be read stays as it is. */
  private async saveOutputForNextStart(name: string | null): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke) return;
    let text: unknown;
    try {
      text = await callUntyped(invoke, 'load_menu_settings', {});
    } catch (err) {
      console.warn('[free-devices] load_menu_settings failed; the output choice applies until the next start', err);
      return;
    }
    const settings = settingsObject(text);
    if (!settings) {
      console.warn('[free-devices] the menu settings file is not a JSON object; the output choice applies until the next start');
      return;
    }
    if (name === null) delete settings[OUTPUT_DEVICE_SETTING];
    else settings[OUTPUT_DEVICE_SETTING] = name;
    await this.command('save_menu_settings', { json: JSON.stringify(settings) });
  }

  /** Asks the core to reconnect its inputs first, so the lists are fresh. */
  async listMidiInputs(): Promise<MidiInputLists> {
    await this.command('refresh_midi_input');
    const real = texts(await this.command('get_midi_input_ports'));
    const virtual = texts(await this.command('get_midi_virtual_input_ports'));
    return { real, virtual };
  }

  async chooseMidiInput(port: string | null): Promise<void> {
    this.store({ midiIn: port });
    await this.command('set_midi_input_port', { port });
  }

  /** Makes the MIDI worker rescan its outputs first. */
  async listMidiOutputs(): Promise<string[]> {
    await this.command('refresh_midi_ports');
    return texts(await this.command('get_midi_ports'));
  }

  async chooseMidiOutput(port: string | null): Promise<void> {
    this.store({ midiOut: port ?? '' });
    await this.command('set_midi_output_port', { port });
  }

  async chooseMidiOutChannel(value: unknown): Promise<void> {
    const channel = validChannel(value);
    this.store({ midiOutChannel: channel });
    await this.command('free_set_midi_out_channel', { channel });
  }

  /** Applies the stored choices to the core at page start, one command after the other. */
  async restore(): Promise<void> {
    if (!this.deps.invoke()) return;
    const settings = this.read();
    if (settings.audioOut !== null) await this.command('set_output_device', { name: settings.audioOut });
    await this.command('set_midi_input_port', { port: settings.midiIn });
    const outputs = settings.midiOut === '' ? [] : await this.listMidiOutputs();
    await this.command('set_midi_output_port', { port: resolveMidiOutput(settings.midiOut, outputs) });
    await this.command('free_set_midi_out_channel', { channel: settings.midiOutChannel });
  }
}
