// A small sampled instrument written by the test: 16-bit mono sine WAV files,
// one per note ("NNN_dyn1.wav"), in a library folder of its own.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function sineWav(note: number, frames: number, rate = 48000, amplitude = 0.5): Buffer {
  const freq = 440 * 2 ** ((note - 69) / 12);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i += 1) {
    data.writeInt16LE(Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * freq * i) / rate)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

/** Writes a sine on every third note from `low` to `high` into `folder`. */
export function writeGeneratedInstrument(folder: string, low = 24, high = 108, frames = 24000): void {
  mkdirSync(folder, { recursive: true });
  for (let note = low; note <= high; note += 3) {
    writeFileSync(join(folder, `${String(note).padStart(3, '0')}_dyn1.wav`), sineWav(note, frames));
  }
}
