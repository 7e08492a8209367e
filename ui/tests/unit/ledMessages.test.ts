// The LED messages of every controller family, byte by byte: BLOCKS packets with
// their checksums and bit packing, the program-packet framing, Launchpad models
// and colour scaling, the APC's SysEx and palette, the Fire's pads and buttons,
// Push palettes and the generic note colours.

import { describe, expect, it } from 'vitest';
import {
  apcLeds,
  apcPaletteValue,
  BLOCKS_KEEP_ALIVE,
  BLOCKS_START,
  BLOCKS_STOP,
  blocksChecksum,
  blocksEvent,
  fireLeds,
  launchpadLeds,
  launchpadProgrammerMode,
  launchpadStandaloneMode,
  ledRgb,
  lightpadLeds,
  lumiLeds,
  noteLeds,
  programPackets,
  pushLeds,
  pushStart,
  startingMessages,
  stoppingMessages,
  updateMessages,
  type LedColour,
  type Message,
} from '../../src/free/lights/ledMessages';
import { LIGHTPAD_PROGRAM, LUMI_PROGRAM } from '../../src/free/lights/ledPrograms';
import { seeded } from '../support/seededRandom';

const hex = (bytes: readonly number[]) => bytes.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');

/** A BLOCKS packet's payload, after checking its frame and checksum. */
function payloadOf(packet: Message): number[] {
  expect(hex(packet.slice(0, 6))).toBe('F0 00 21 10 77 00');
  expect(packet[packet.length - 1]).toBe(0xf7);
  const payload = packet.slice(6, -2);
  let c = payload.length;
  for (const b of payload) c = (3 * c + b) % 256;
  expect(packet[packet.length - 2]).toBe(c % 128);
  return payload;
}

/** Reads bit fields back, least significant bit first, from 7-bit groups. */
function unpack(payload: readonly number[], widths: readonly number[]): number[] {
  const bits = payload.flatMap((byte) => Array.from({ length: 7 }, (_, i) => (byte >> i) & 1));
  let at = 0;
  return widths.map((w) => {
    let value = 0;
    for (let i = 0; i < w; i += 1) value += bits[at + i] * 2 ** i;
    at += w;
    return value;
  });
}

describe('BLOCKS packets', () => {
  it.each([
    [[0x01, 0x00, 0x00], 0x5a],
    [[0x01, 0x03, 0x00], 0x63],
    [[0x01, 0x02, 0x00], 0x60],
  ])('checksum of %j is %i', (payload, sum) => {
    expect(blocksChecksum(payload)).toBe(sum);
  });

  it('writes the fixed start, keep-alive and stop messages', () => {
    expect(hex(BLOCKS_START)).toBe('F0 00 21 10 77 00 01 00 00 5A F7');
    expect(hex(BLOCKS_KEEP_ALIVE)).toBe('F0 00 21 10 77 00 01 03 00 63 F7');
    expect(hex(BLOCKS_STOP)).toBe('F0 00 21 10 77 00 01 02 00 60 F7');
  });

  it('writes event(200, 0) in 23 bytes', () => {
    const packet = blocksEvent(200, 0);
    expect(hex(packet)).toBe('F0 00 21 10 77 00 03 48 01 00 00 00 00 00 00 00 00 00 00 00 00 79 F7');
  });

  it('packs an event with large values as unsigned 32-bit fields', () => {
    const payload = payloadOf(blocksEvent(24, 0xffffff));
    expect(payload).toHaveLength(15);
    expect(unpack(payload, [7, 32, 32, 32])).toEqual([3, 24, 0xffffff, 0]);
    expect(payload.every((b) => b <= 0x7f)).toBe(true);
  });

  it('takes LUMI entries three to a packet, a missing entry as 0', () => {
    const entries = [
      { note: 60, colour: 'yellow' as const },
      { note: 62, colour: 'blue' as const },
      { note: 64, colour: 'lit' as const },
      { note: 127 + 129, colour: 'dimred' as const },
    ];
    const packets = lumiLeds(entries);
    expect(packets).toHaveLength(2);
    expect(unpack(payloadOf(packets[0]), [7, 32, 32, 32])).toEqual([3, 61 * 2 ** 24 + 0xffff00, 63 * 2 ** 24 + 0x00a0ff, 65 * 2 ** 24 + 0xfefe00]);
    // note 256 masked to 7 bits is 0
    expect(unpack(payloadOf(packets[1]), [7, 32, 32, 32])).toEqual([3, 1 * 2 ** 24 + 0x300000, 0, 0]);
  });

  it('sends Lightpad LEDs as events for notes 0 to 24 only', () => {
    const packets = lightpadLeds([
      { note: 0, colour: 'white' },
      { note: 24, colour: 'dimyellow' },
      { note: 25, colour: 'red' },
    ]);
    expect(packets.map((p) => unpack(payloadOf(p), [7, 32, 32]))).toEqual([
      [3, 0, 0xffffff],
      [3, 24, 0x302600],
    ]);
  });
});

describe('program packets', () => {
  function testProgram(length: number, seed: number): number[] {
    const random = seeded(seed);
    return Array.from({ length }, () => Math.floor(random() * 128));
  }

  it.each([118, 189, 190 * 2, 1060 - 6 * 11, 8529 - 46 * 11])('frames %i program bytes into numbered, checked packets', (length) => {
    const data = testProgram(length, length);
    const packets = programPackets(data);
    expect(packets).not.toBeNull();
    const rebuilt: number[] = [];
    packets!.forEach((packet, i) => {
      expect(packet.length).toBeGreaterThanOrEqual(129);
      expect(packet.length).toBeLessThanOrEqual(200);
      const payload = payloadOf(packet);
      expect(payload.slice(0, 3)).toEqual([0x02, i + 1, 0x00]);
      rebuilt.push(...payload.slice(3));
    });
    expect(rebuilt).toEqual(data);
  });

  it('spends eleven bytes of framing per packet', () => {
    const packets = programPackets(testProgram(1060 - 6 * 11, 1))!;
    expect(packets).toHaveLength(6);
    expect(packets.flat()).toHaveLength(1060);
  });

  it.each([
    ['a byte above 7 bits', [...testProgram(150, 3), 0x80]],
    ['too short for one packet', testProgram(100, 4)],
    ['between one and two packets', testProgram(200, 5)],
  ])('refuses data %s', (_, data) => {
    expect(programPackets(data)).toBeNull();
  });

  it('ships programs that frame (empty ones send no packets)', () => {
    for (const program of [LUMI_PROGRAM, LIGHTPAD_PROGRAM]) expect(programPackets(program)).not.toBeNull();
  });

  it('puts the program between the start message and the ready events', () => {
    const lumi = testProgram(300, 6);
    const messages = startingMessages('lumi', 'LUMI', { lumi, lightpad: [] });
    expect(messages[0]).toEqual(BLOCKS_START);
    expect(messages.slice(1, -1)).toEqual(programPackets(lumi));
    expect(messages[messages.length - 1]).toEqual(blocksEvent(200, 0));
    const lightpad = startingMessages('lightpad', 'Lightpad', { lumi: [], lightpad: [] });
    expect(lightpad).toEqual([BLOCKS_START, blocksEvent(250, 0), blocksEvent(254, 4), blocksEvent(255, 0)]);
    expect(stoppingMessages('lumi', 'LUMI')).toEqual([BLOCKS_STOP]);
  });
});

describe('Launchpad', () => {
  it.each([
    ['Launchpad Pro MK3 LPProMK3 DAW', 0x0e],
    ['launchpad pro mk3', 0x0e],
    ['Launchpad Mini MK3 LPMiniMK3 DAW', 0x0d],
    ['Launchpad X LPX DAW Out', 0x0c],
    ['Launchpad MK2', 0x18],
    ['Launchpad Pro Standalone Port', 0x10],
    ['Some Pad', 0x0d],
  ])('%s is model %i', (name, model) => {
    expect(launchpadProgrammerMode(name)).toEqual([0xf0, 0x00, 0x20, 0x29, 0x02, model, 0x0e, 0x01, 0xf7]);
    expect(launchpadStandaloneMode(name)).toEqual([0xf0, 0x00, 0x20, 0x29, 0x02, model, 0x0e, 0x00, 0xf7]);
  });

  it('writes the MK2 top row as 68.. and halves colours to 6 bits', () => {
    expect(launchpadLeds('Launchpad MK2', [{ note: 0x5b, colour: 'yellow' }, { note: 11, colour: 'dimred' }]).map(hex)).toEqual([
      hex([0xf0, 0x00, 0x20, 0x29, 0x02, 0x18, 0x0b, 0x68, 0x3f, 0x32, 0x00, 11, 12, 0, 0, 0xf7]),
    ]);
  });

  it('writes one RGB message for all entries on current models', () => {
    expect(launchpadLeds('Launchpad X', [{ note: 11, colour: 'blue' }, { note: 0x5b, colour: 'white' }])).toEqual([
      [0xf0, 0x00, 0x20, 0x29, 0x02, 0x0c, 0x03, 0x03, 11, 0, 64, 127, 0x03, 0x5b, 127, 127, 127, 0xf7],
    ]);
    expect(launchpadLeds('Launchpad X', [])).toEqual([]);
  });
});

describe('Akai APC', () => {
  it.each([
    [[3, 3, 3], 0],
    [[0, 0, 0], 0],
    [[127, 127, 127], 3],
    [[20, 20, 20], 2],
    [[127, 100, 0], 12],
    [[24, 0, 0], 4],
    [[127, 30, 0], 8],
    [[100, 0, 40], 52],
    [[0, 30, 127], 36],
    [[0, 64, 127], 32],
    [[50, 10, 127], 44],
    [[0, 127, 50], 32],
    [[60, 127, 0], 16],
    [[0, 127, 0], 20],
  ])('palette value of %j is %i', (rgb, value) => {
    expect(apcPaletteValue(rgb as [number, number, number])).toBe(value);
  });

  it('writes a single RGB entry twice with the count 00 10', () => {
    expect(apcLeds('APC mini mk2 Control', [{ note: 5, colour: 'white' }]).map(hex)).toEqual([
      hex([0xf0, 0x47, 0x7f, 0x4f, 0x24, 0x00, 0x10, ...[5, 5, 1, 0x7e, 1, 0x7e, 1, 0x7e], ...[5, 5, 1, 0x7e, 1, 0x7e, 1, 0x7e], 0xf7]),
    ]);
  });

  it('picks the header by model and sends other notes as palette note-ons', () => {
    const entries = [{ note: 0, colour: 'dimred' as const }, { note: 39, colour: 'yellow' as const }, { note: 64, colour: 'yellow' as const }];
    const apc64 = apcLeds('APC64', entries);
    expect(apc64[0].slice(0, 7)).toEqual([0xf0, 0x47, 0x00, 0x53, 0x24, 0x00, 16]);
    expect(apc64[0].slice(7, 15)).toEqual([0, 0, 0, 48, 0, 0, 0, 0]);
    expect(apc64[1]).toEqual([0x90, 64, 12]);
    const key25 = apcLeds('APC Key 25 mk2', entries);
    expect(key25).toHaveLength(1);
    expect(key25[0].slice(0, 4)).toEqual([0xf0, 0x47, 0x7f, 0x4e]);
    expect(apcLeds('APC mini', [])).toEqual([]);
  });
});

describe('Akai Fire', () => {
  it('gives dim yellow its own value and indexes pads from note 54', () => {
    expect(fireLeds([{ note: 54, colour: 'dimyellow' }, { note: 117, colour: 'white' }])).toEqual([
      [0xf0, 0x47, 0x7f, 0x43, 0x65, 0x00, 0x08, 0, 10, 3, 0, 63, 127, 127, 127, 0xf7],
    ]);
  });

  it.each<[number, LedColour, number]>([
    [27, 'off', 16],
    [31, 'off', 0],
    [31, 'lit', 3],
    [49, 'white', 1],
    [52, 'red', 1],
    [44, 'white', 2],
    [53, 'dimred', 2],
    [31, 'white', 1],
  ])('button %i in %s is value %i', (note, colour, value) => {
    expect(fireLeds([{ note, colour }])).toEqual([[0xb0, note, value]]);
  });
});

describe('Push and generic', () => {
  it('starts with its mode, three palette slots and a reapply', () => {
    const head = [0xf0, 0x00, 0x21, 0x1d, 0x01, 0x01];
    expect(pushStart()).toEqual([
      [...head, 0x0a, 0x01, 0xf7],
      [...head, 0x03, 120, 0x7e, 1, 0x48, 1, 0, 0, 0, 0, 0xf7],
      [...head, 0x03, 121, 48, 0, 0, 0, 0, 0, 0, 0, 0xf7],
      [...head, 0x03, 119, 48, 0, 38, 0, 0, 0, 0, 0, 0xf7],
      [...head, 0x05, 0xf7],
    ]);
  });

  it('sends Push pads 36 to 99 as palette note-ons', () => {
    expect(pushLeds([{ note: 35, colour: 'red' }, { note: 36, colour: 'red' }, { note: 99, colour: 'dimyellow' }, { note: 100, colour: 'red' }])).toEqual([
      [0x90, 36, 127],
      [0x90, 99, 119],
    ]);
  });

  it('sends generic note colours as velocities', () => {
    const colours: LedColour[] = ['yellow', 'blue', 'red', 'white', 'dimred', 'dimyellow', 'lit', 'off'];
    expect(noteLeds(colours.map((colour, i) => ({ note: 128 + i, colour })))).toEqual(
      [13, 45, 5, 3, 7, 15, 13, 0].map((v, i) => [0x90, i, v]),
    );
    expect(ledRgb('dimyellow')).toEqual([24, 19, 0]);
  });

  it('sends nothing for an empty change set', () => {
    for (const protocol of ['note', 'launchpad', 'push', 'lightpad', 'lumi', 'fire', 'apc'] as const) {
      expect(updateMessages(protocol, 'x', [])).toEqual([]);
    }
  });
});
