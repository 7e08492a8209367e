// Which MIDI output drives a controller's LEDs. A controller's output port is
// named after its input port in many ways ("Launchpad X LPX MIDI In" beside
// "Launchpad X LPX DAW Out", "MIDIOUT2 (LUMI)"); families with a dedicated LED
// port are found by their own names first.

import type { LedProtocolId } from './ledProtocol';

/** Lower case, blanks made single spaces, trimmed. */
export function normalisePortName(name: string): string {
  return name.toLowerCase().replace(/\s+/g, ' ').trim();
}

const firstWords = (name: string) => name.split(' ').slice(0, 3).join(' ');

function familyCandidates(protocol: LedProtocolId, outputs: readonly string[]): string[] {
  const has = (name: string, part: string) => normalisePortName(name).includes(part);
  switch (protocol) {
    case 'launchpad':
      return outputs.filter((o) => has(o, 'launchpad') && has(o, 'daw'));
    case 'apc':
      return outputs.filter((o) => has(o, 'apc') && has(o, 'control'));
    case 'push': {
      const push = outputs.filter((o) => has(o, 'push') && !has(o, 'control'));
      return [...push.filter((o) => has(o, 'user')), ...push.filter((o) => !has(o, 'user'))];
    }
    case 'fire':
      return outputs.filter((o) => has(o, 'fire') && !has(o, 'firewire'));
    default:
      return [];
  }
}

const OUT_WORDS = /\b(out|output)\b/;

/** The output port that belongs to an input port, or null. */
export function outputForInput(input: string, outputs: readonly string[]): string | null {
  const wanted = normalisePortName(input);
  if (!wanted) return null;
  const named = outputs.map((o) => [o, normalisePortName(o)] as const);
  const equal = (text: string) => named.find(([, n]) => n === text)?.[0] ?? null;

  const same = equal(wanted);
  if (same) return same;
  if (OUT_WORDS.test(wanted)) {
    const swapped = equal(wanted.replace(/\b(out|output)\b/g, (w) => (w === 'out' ? 'in' : 'input')));
    if (swapped) return swapped;
  }
  const unwrapped = named.find(([, n]) => n.replace(/^midiout\d* \((.*)\)$/, '$1') === wanted)?.[0];
  if (unwrapped) return unwrapped;
  return named.find(([, n]) => n.includes(wanted) || (n.length > 3 && wanted.includes(n)))?.[0] ?? null;
}

/** Finds and remembers LED ports; answers are kept for the page's life. */
export class LedPortFinder {
  private readonly cache = new Map<string, string>();

  constructor(private readonly listOutputs: () => Promise<string[]>) {}

  async findLedPort(protocol: LedProtocolId, inputPort: string): Promise<string | null> {
    const cacheKey = `${protocol}|${inputPort}`;
    const cached = this.cache.get(cacheKey);
    if (cached !== undefined) return cached;
    const outputs = await this.listOutputs();
    let found: string | null = null;
    const candidates = familyCandidates(protocol, outputs);
    if (candidates.length > 0) {
      const words = firstWords(normalisePortName(inputPort));
      found = candidates.find((c) => firstWords(normalisePortName(c)) === words) ?? candidates[0];
    } else if (inputPort) {
      found = outputForInput(inputPort, outputs);
    }
    if (found !== null) this.cache.set(cacheKey, found);
    return found;
  }
}
