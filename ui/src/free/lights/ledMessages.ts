// The bytes that light a controller's pads, one builder per controller family.
//
// Everything here is pure: a list of LED entries in, a list of messages out (each
// message one array of bytes). Which command carries them, and when, is the LED
// feedback's business.

import type { LedProtocolId } from './ledProtocol';

export type LedColour = 'yellow' | 'blue' | 'red' | 'white' | 'dimred' | 'dimyellow' | 'lit' | 'off';

export interface LedEntry {
  note: number;
  colour: LedColour;
}

export type Message = number[];
type Rgb = readonly [number, number, number];

export const LED_COLOURS: readonly LedColour[] = ['yellow', 'blue', 'red', 'white', 'dimred', 'dimyellow', 'lit', 'off'];

/** RGB, 0..127 per channel. */
const RGB: Readonly<Record<LedColour, Rgb>> = {
  yellow: [127, 100, 0],
  blue: [0, 64, 127],
  red: [127, 0, 0],
  white: [127, 127, 127],
  dimred: [24, 0, 0],
  dimyellow: [24, 19, 0],
  lit: [127, 100, 0],
  off: [0, 0, 0],
};

/** The Fire's dim yellow looks green at the common value; it gets its own. */
const FIRE_RGB: Readonly<Record<LedColour, Rgb>> = { ...RGB, dimyellow: [10, 3, 0] };

const NOTE_VELOCITY: Readonly<Record<LedColour, number>> = {
  yellow: 13, blue: 45, red: 5, white: 3, dimred: 7, dimyellow: 15, lit: 13, off: 0,
};

/** 24-bit RGB; "lit" is 127, 127, 0 doubled and capped. */
const BLOCKS_COLOUR: Readonly<Record<LedColour, number>> = {
  yellow: 0xffff00, blue: 0x00a0ff, red: 0xff0000, white: 0xffffff,
  dimred: 0x300000, dimyellow: 0x302600, lit: 0xfefe00, off: 0x000000,
};

const PUSH_PALETTE: Readonly<Record<LedColour, number>> = {
  yellow: 120, blue: 125, red: 127, white: 122, dimred: 121, dimyellow: 119, lit: 120, off: 0,
};

export function ledRgb(colour: LedColour): Rgb {
  return RGB[colour];
}

export function blocksColour(colour: LedColour): number {
  return BLOCKS_COLOUR[colour];
}

const low7 = (v: number) => v & 0x7f;

/** A count as two 7-bit bytes, high part first. */
function count14(n: number): number[] {
  return [(n >> 7) & 0x7f, n & 0x7f];
}

// ---- Launchpad (Novation)

export type LaunchpadModel = 0x0e | 0x0d | 0x0c | 0x18 | 0x10;

const LAUNCHPAD_MODELS: readonly [RegExp, LaunchpadModel][] = [
  [/launchpad\s*pro\s*mk3/i, 0x0e],
  [/launchpad\s*mini\s*mk3/i, 0x0d],
  [/launchpad\s*x/i, 0x0c],
  [/launchpad\s*mk2/i, 0x18],
  [/launchpad\s*pro(?!\s*mk3)/i, 0x10],
];

/** The model named by a port, or null when the name matches no known model. */
export function matchLaunchpadModel(portName: string): LaunchpadModel | null {
  for (const [pattern, model] of LAUNCHPAD_MODELS) if (pattern.test(portName)) return model;
  return null;
}

/** Unknown names are driven as the most common current model. */
export function launchpadModel(portName: string): LaunchpadModel {
  return matchLaunchpadModel(portName) ?? 0x0d;
}

function launchpadHeader(model: LaunchpadModel): number[] {
  return [0xf0, 0x00, 0x20, 0x29, 0x02, model];
}

export function launchpadProgrammerMode(portName: string): Message {
  return [...launchpadHeader(launchpadModel(portName)), 0x0e, 0x01, 0xf7];
}

export function launchpadStandaloneMode(portName: string): Message {
  return [...launchpadHeader(launchpadModel(portName)), 0x0e, 0x00, 0xf7];
}

/** Older models take 6-bit colour and number their top row 68..6F. */
function olderLaunchpadEntry({ note, colour }: LedEntry): number[] {
  const n = note >= 0x5b && note <= 0x62 ? note + 0x0d : note;
  const half = (v: number) => Math.min(63, Math.floor(v / 2 + 0.5));
  const [r, g, b] = RGB[colour];
  return [n, half(r), half(g), half(b)];
}

export function launchpadLeds(portName: string, entries: readonly LedEntry[]): Message[] {
  if (entries.length === 0) return [];
  const model = launchpadModel(portName);
  const body: number[] = [];
  if (model === 0x18 || model === 0x10) {
    body.push(0x0b);
    for (const entry of entries) body.push(...olderLaunchpadEntry(entry));
  } else {
    body.push(0x03);
    for (const { note, colour } of entries) body.push(0x03, note, ...RGB[colour].map(low7));
  }
  return [[...launchpadHeader(model), ...body, 0xf7]];
}

// ---- Akai APC

type ApcModel = 'apc64' | 'key25' | 'mini';

function apcModel(portName: string): ApcModel {
  if (/apc\s*64/i.test(portName)) return 'apc64';
  if (/key\s*25/i.test(portName)) return 'key25';
  return 'mini';
}

const APC_HEADER: Readonly<Record<ApcModel, readonly number[]>> = {
  apc64: [0xf0, 0x47, 0x00, 0x53],
  key25: [0xf0, 0x47, 0x7f, 0x4e],
  mini: [0xf0, 0x47, 0x7f, 0x4f],
};

/** The palette index closest to an RGB colour (0..127 per channel). */
export function apcPaletteValue([r, g, b]: Rgb): number {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === 0 || max < 5) return 0;
  if (min / max > 0.5) return max >= 60 ? 3 : max >= 15 ? 2 : 1;
  if (r >= g && r >= b) return g >= 70 ? 12 : g >= 20 ? 8 : b >= 20 ? 52 : 4;
  if (g >= b) return b >= 40 ? 32 : r / g >= 0.4 ? 16 : 20;
  return r >= 40 ? 44 : g >= 40 ? 32 : 36;
}

function apcRgbSysex(model: ApcModel, entries: readonly LedEntry[]): Message[] {
  if (entries.length === 0) return [];
  // the device ignores a list of one; the single entry goes twice
  const list = entries.length === 1 ? [entries[0], entries[0]] : entries;
  const body: number[] = [0x24, ...count14(8 * list.length)];
  for (const { note, colour } of list) {
    body.push(note, note);
    for (const v of RGB[colour]) {
      const doubled = Math.min(255, v * 2);
      body.push(doubled >> 7, doubled & 0x7f);
    }
  }
  return [[...APC_HEADER[model], ...body, 0xf7]];
}

export function apcLeds(portName: string, entries: readonly LedEntry[]): Message[] {
  const model = apcModel(portName);
  const rgb = entries.filter((e) => e.note >= 0 && e.note <= 39);
  const others = entries.filter((e) => !(e.note >= 0 && e.note <= 39) && !(model === 'key25' && e.note >= 40));
  return [...apcRgbSysex(model, rgb), ...others.map(({ note, colour }) => [0x90, note, apcPaletteValue(RGB[colour])])];
}

// ---- Akai Fire

export const FIRE_PAD_FIRST = 54;
export const FIRE_PAD_LAST = 117;

export function isFirePad(note: number): boolean {
  return note >= FIRE_PAD_FIRST && note <= FIRE_PAD_LAST;
}

function fireButtonValue(note: number, colour: LedColour): number {
  if (colour === 'off') return note === 27 ? 16 : 0;
  if (colour === 'lit') return 3;
  if (note === 49 || note === 52) return 1;
  return note >= 44 && note <= 53 ? 2 : 1;
}

export function fireLeds(entries: readonly LedEntry[]): Message[] {
  const pads = entries.filter((e) => isFirePad(e.note));
  const buttons = entries.filter((e) => e.note >= 16 && e.note <= 53);
  const out: Message[] = [];
  if (pads.length > 0) {
    const body = [...count14(4 * pads.length)];
    for (const { note, colour } of pads) body.push((note - FIRE_PAD_FIRST) & 0x3f, ...FIRE_RGB[colour].map(low7));
    out.push([0xf0, 0x47, 0x7f, 0x43, 0x65, ...body, 0xf7]);
  }
  for (const { note, colour } of buttons) out.push([0xb0, note, fireButtonValue(note, colour)]);
  return out;
}

// ---- Ableton Push

const PUSH_HEADER = [0xf0, 0x00, 0x21, 0x1d, 0x01, 0x01];

/** A palette slot, each channel 0..255 as its low 7 bits then the rest. */
export function pushPaletteEntry(index: number, r: number, g: number, b: number): Message {
  const split = (v: number) => [v & 0x7f, v >> 7];
  return [...PUSH_HEADER, 0x03, index, ...split(r), ...split(g), ...split(b), 0x00, 0x00, 0xf7];
}

export function pushStart(): Message[] {
  return [
    [...PUSH_HEADER, 0x0a, 0x01, 0xf7],
    pushPaletteEntry(120, 254, 200, 0),
    pushPaletteEntry(121, 48, 0, 0),
    pushPaletteEntry(119, 48, 38, 0),
    [...PUSH_HEADER, 0x05, 0xf7],
  ];
}

export function pushStop(): Message {
  return [...PUSH_HEADER, 0x0a, 0x00, 0xf7];
}

export function pushLeds(entries: readonly LedEntry[]): Message[] {
  return entries.filter((e) => e.note >= 36 && e.note <= 99).map(({ note, colour }) => [0x90, note, PUSH_PALETTE[colour]]);
}

// ---- generic controllers

export function noteLeds(entries: readonly LedEntry[]): Message[] {
  return entries.map(({ note, colour }) => [0x90, low7(note), NOTE_VELOCITY[colour]]);
}

// ---- BLOCKS packets (LUMI and Lightpad)

const BLOCKS_HEADER = [0xf0, 0x00, 0x21, 0x10, 0x77];

export function blocksChecksum(payload: readonly number[]): number {
  let c = payload.length & 0xff;
  for (const b of payload) c = (3 * c + b) & 0xff;
  return c & 0x7f;
}

/** Device index 00: the MIDI worker puts in the block's real index. */
export function blocksPacket(payload: readonly number[]): Message {
  return [...BLOCKS_HEADER, 0x00, ...payload, blocksChecksum(payload), 0xf7];
}

/** Writes fields least significant bit first into 7-bit groups, the last group zero-padded. */
export function packBits(fields: readonly (readonly [value: number, bits: number])[]): number[] {
  const out: number[] = [];
  let group = 0;
  let used = 0;
  for (const [value, bits] of fields) {
    for (let i = 0; i < bits; i += 1) {
      // bits above 31 come from a division so that 32-bit values stay unsigned
      const bit = Math.floor(value / 2 ** i) % 2;
      group |= bit << used;
      used += 1;
      if (used === 7) {
        out.push(group);
        group = 0;
        used = 0;
      }
    }
  }
  if (used > 0) out.push(group);
  return out;
}

export function blocksEvent(a: number, b: number): Message {
  return blocksPacket(packBits([[3, 7], [a >>> 0, 32], [b >>> 0, 32], [0, 32]]));
}

export const BLOCKS_START: Message = blocksPacket([0x01, 0x00, 0x00]);
export const BLOCKS_KEEP_ALIVE: Message = blocksPacket([0x01, 0x03, 0x00]);
export const BLOCKS_STOP: Message = blocksPacket([0x01, 0x02, 0x00]);

/** One packet per three entries; an absent entry's field stays 0. */
export function lumiLeds(entries: readonly LedEntry[]): Message[] {
  const out: Message[] = [];
  for (let i = 0; i < entries.length; i += 3) {
    const fields: [number, number][] = [[3, 7]];
    for (let k = 0; k < 3; k += 1) {
      const entry = entries[i + k];
      fields.push([entry ? (low7(entry.note) + 1) * 2 ** 24 + BLOCKS_COLOUR[entry.colour] : 0, 32]);
    }
    out.push(blocksPacket(packBits(fields)));
  }
  return out;
}

export const LIGHTPAD_PADS = 25;

export function lightpadLeds(entries: readonly LedEntry[]): Message[] {
  return entries.filter((e) => e.note >= 0 && e.note < LIGHTPAD_PADS).map((e) => blocksEvent(e.note, BLOCKS_COLOUR[e.colour]));
}

// Events the uploaded programs understand.
export const LUMI_READY_EVENT = 200;
export const LIGHTPAD_READY_EVENT = 250;
export const LIGHTPAD_ASK_MODE_EVENT = 253;
export const LIGHTPAD_SET_MODE_EVENT = 254;
export const LIGHTPAD_APPLY_MODE_EVENT = 255;
/** The mode value sent with the set-mode event; the Lightpad reports it doubled. */
export const LIGHTPAD_MODE_SENT = 4;
export const LIGHTPAD_MODE_REPORTED = 8;

/** Restores the Lightpad's mode after it reported another one. */
export function lightpadModeEvents(): Message[] {
  return [
    blocksEvent(LIGHTPAD_SET_MODE_EVENT, LIGHTPAD_MODE_SENT),
    blocksEvent(LIGHTPAD_APPLY_MODE_EVENT, 0),
    blocksEvent(LIGHTPAD_READY_EVENT, 0),
  ];
}

// ---- program packets

export const PROGRAM_PACKET_MIN = 129;
export const PROGRAM_PACKET_MAX = 200;
/** Bytes around a packet's program data: header, index, 02 n 00, checksum, F7. */
const PROGRAM_FRAME = BLOCKS_HEADER.length + 1 + 3 + 2;
const CHUNK_MIN = PROGRAM_PACKET_MIN - PROGRAM_FRAME;
const CHUNK_MAX = PROGRAM_PACKET_MAX - PROGRAM_FRAME;

export function programPacket(number: number, data: readonly number[]): Message {
  return blocksPacket([0x02, number, 0x00, ...data]);
}

/**
 * Frames program data into numbered packets of the allowed size, spread evenly.
 * Answers null for data that cannot travel: a byte outside 7 bits, more packets
 * than a number byte counts, or a length that no packet count fits.
 */
export function programPackets(data: readonly number[]): Message[] | null {
  if (data.length === 0) return [];
  if (data.some((b) => !Number.isInteger(b) || b < 0 || b > 0x7f)) return null;
  const count = Math.ceil(data.length / CHUNK_MAX);
  if (count > 0x7f || data.length < count * CHUNK_MIN) return null;
  const packets: Message[] = [];
  let at = 0;
  for (let i = 0; i < count; i += 1) {
    const size = Math.floor((data.length - at) / (count - i));
    packets.push(programPacket(i + 1, data.slice(at, at + size)));
    at += size;
  }
  return packets;
}

// ---- per protocol

/** The programs uploaded to BLOCKS devices, as 7-bit program data. */
export interface LedPrograms {
  lumi: readonly number[];
  lightpad: readonly number[];
}

function programOrNothing(name: string, data: readonly number[]): Message[] {
  const packets = programPackets(data);
  if (packets === null) {
    console.warn(`[free-lights] the ${name} program cannot be framed into packets; not sent`);
    return [];
  }
  return packets;
}

/** What puts a controller into the mode LED feedback needs. */
export function startingMessages(protocol: LedProtocolId, port: string, programs: LedPrograms): Message[] {
  switch (protocol) {
    case 'launchpad':
      return [launchpadProgrammerMode(port)];
    case 'push':
      return pushStart();
    case 'lumi':
      return [BLOCKS_START, ...programOrNothing('LUMI', programs.lumi), blocksEvent(LUMI_READY_EVENT, 0)];
    case 'lightpad':
      return [
        BLOCKS_START,
        ...programOrNothing('Lightpad', programs.lightpad),
        blocksEvent(LIGHTPAD_READY_EVENT, 0),
        blocksEvent(LIGHTPAD_SET_MODE_EVENT, LIGHTPAD_MODE_SENT),
        blocksEvent(LIGHTPAD_APPLY_MODE_EVENT, 0),
      ];
    default:
      return [];
  }
}

export function stoppingMessages(protocol: LedProtocolId, port: string): Message[] {
  switch (protocol) {
    case 'launchpad':
      return [launchpadStandaloneMode(port)];
    case 'push':
      return [pushStop()];
    case 'lumi':
    case 'lightpad':
      return [BLOCKS_STOP];
    default:
      return [];
  }
}

export function updateMessages(protocol: LedProtocolId, port: string, entries: readonly LedEntry[]): Message[] {
  if (entries.length === 0) return [];
  switch (protocol) {
    case 'note': return noteLeds(entries);
    case 'launchpad': return launchpadLeds(port, entries);
    case 'push': return pushLeds(entries);
    case 'lightpad': return lightpadLeds(entries);
    case 'lumi': return lumiLeds(entries);
    case 'fire': return fireLeds(entries);
    case 'apc': return apcLeds(port, entries);
    case 'off': return [];
  }
}
