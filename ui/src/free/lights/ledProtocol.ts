// The controller LED setting and the page state that LED feedback follows: the
// protocol chosen, the port the latest MIDI input came from, and which
// controller pads are held down.

import { signal } from '@preact/signals';
import type { PageStorage } from '../store/pageStorage';

export type LedProtocolId = 'off' | 'launchpad' | 'apc' | 'fire' | 'push' | 'lumi' | 'lightpad' | 'note';

/** The settings menu's list, in its order. */
export const LED_PROTOCOLS: readonly { id: LedProtocolId; label: string }[] = [
  { id: 'off', label: 'off' },
  { id: 'launchpad', label: 'launchpad style' },
  { id: 'apc', label: 'akai apc style' },
  { id: 'fire', label: 'akai fire style' },
  { id: 'push', label: 'push style' },
  { id: 'lumi', label: 'roli lumi style' },
  { id: 'lightpad', label: 'roli lightpad style' },
  { id: 'note', label: 'generic style (note colours)' },
];

const STORAGE_NAME = 'lights';

export function isLedProtocol(value: unknown): value is LedProtocolId {
  return LED_PROTOCOLS.some((p) => p.id === value);
}

export class LedState {
  readonly protocol = signal<LedProtocolId>('off');
  readonly ledInputPort = signal('');
  /** Grows whenever `pressedNotes` changes, so that watchers see a change of the set. */
  readonly pressedTick = signal(0);
  private readonly pressed = new Set<number>();

  constructor(private readonly storage: PageStorage) {}

  load(): void {
    const stored = this.storage.read(STORAGE_NAME);
    if (isLedProtocol(stored)) this.protocol.value = stored;
  }

  setLedProtocol(id: string): void {
    if (!isLedProtocol(id)) return;
    this.protocol.value = id;
    this.storage.write(STORAGE_NAME, id);
  }

  noteLedInputPort(name: string): void {
    if (name && name !== this.ledInputPort.value) this.ledInputPort.value = name;
  }

  get pressedNotes(): ReadonlySet<number> {
    return this.pressed;
  }

  setPadPressed(note: number, down: boolean): void {
    const had = this.pressed.has(note);
    if (had === down) return;
    if (down) this.pressed.add(note);
    else this.pressed.delete(note);
    this.pressedTick.value += 1;
  }
}
