// The credits view's content: one section per instrument category the menu
// shows, with each instrument's credit, the shared credits of those categories,
// then the catalogue's own sections (effects, fonts, components).

import type { Invoke } from '../../generated/commands';
import { listedTone } from '../instruments/instrumentInfo';
import { BUILT_IN_LIST, folderName, libraryEntries, orderInstrumentList } from '../instruments/instrumentList';
import { isNumber, isObject } from '../../ipc/jsonShape';

export interface CreditLine {
  name: string;
  description: string | null;
  author: string | null;
  licenceTag: string | null;
  creditPath: string | null;
}

export interface CreditsSection {
  /** In capitals, as the catalogue names its own sections; drawn in lower case. */
  title: string;
  note: string | null;
  lines: CreditLine[];
  footer: string | null;
}

export const CREDITS_NOTES = [
  "All samples and packs may have been edited (trimmed, pruned, augmented, converted, looped, re-tuned, EQ'd etc).",
  'Many thanks to the original sample creators for making QUIRAVO possible.',
  'Hardware names identify what was sampled; they are trademarks of their respective owners and no endorsement is implied.',
] as const;

export const PATENT_FOOTER = "QUIRAVO's full version is patent pending (UK application filed 5 November 2026).";

/** The five answers the view is built from; a failed call is an empty answer (the metadata none). */
export interface CreditAnswers {
  instruments: unknown[];
  metadata: unknown;
  instrumentCredits: unknown[];
  sharedCredits: unknown[];
  sections: unknown[];
}

type Record_ = Record<string, unknown>;
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function sectionTitle(category: string): string {
  return folderName(category).toUpperCase();
}

function lineOf(name: string, credit: Record_ | undefined): CreditLine {
  return {
    name,
    description: text(credit?.description),
    author: text(credit?.author),
    licenceTag: text(credit?.licenceTag),
    creditPath: text(credit?.creditPath),
  };
}

/** Adds sections in order of first use. */
class SectionList {
  readonly sections: CreditsSection[] = [];
  private readonly byTitle = new Map<string, CreditsSection>();

  section(title: string): CreditsSection {
    let found = this.byTitle.get(title);
    if (!found) {
      found = { title, note: null, lines: [], footer: null };
      this.byTitle.set(title, found);
      this.sections.push(found);
    }
    return found;
  }

  existing(title: string): CreditsSection | undefined {
    return this.byTitle.get(title);
  }
}

function fallbackSections(): CreditsSection[] {
  const list = new SectionList();
  for (const entry of BUILT_IN_LIST) list.section(sectionTitle(entry.category)).lines.push(lineOf(entry.name, undefined));
  return list.sections;
}

/** Sidecar id → tone: the entry's `tone`, else the sidecar's `coreTone`. */
function tonesById(instruments: readonly unknown[]): Map<string, number> {
  const tones = new Map<string, number>();
  for (const item of instruments) {
    if (!isObject(item) || !isObject(item.sidecar) || typeof item.sidecar.id !== 'string') continue;
    const tone = listedTone(item, item.sidecar);
    if (tone !== undefined) tones.set(item.sidecar.id, tone);
  }
  return tones;
}

function staticSection(raw: unknown): CreditsSection | null {
  if (!isObject(raw) || typeof raw.title !== 'string') return null;
  if (raw.title.trim().toUpperCase() === 'DRUMS') return null;
  const entries = Array.isArray(raw.entries) ? raw.entries : [];
  const lines = entries
    .filter((e): e is Record_ => isObject(e) && typeof e.name === 'string' && e.name !== 'Tonal.js')
    .map((e) => lineOf(e.name as string, e));
  if (lines.length === 0) return null;
  let footer = text(raw.footer);
  if (footer !== null && /patent pending/i.test(footer)) footer = PATENT_FOOTER;
  return { title: raw.title, note: text(raw.note), lines, footer };
}

/** The sections to draw; without the core (null), the built-in instruments' names alone. */
export function buildCreditSections(answers: CreditAnswers | null): CreditsSection[] {
  if (!answers) return fallbackSections();
  const shown = orderInstrumentList(libraryEntries(answers.instruments), answers.metadata);
  if (shown.length === 0) return fallbackSections();

  const tones = tonesById(answers.instruments);
  const credits = new Map<number, Record_>();
  for (const credit of answers.instrumentCredits) {
    if (isObject(credit) && isNumber(credit.tone) && !credits.has(credit.tone)) credits.set(credit.tone, credit);
  }
  const list = new SectionList();
  for (const entry of shown) {
    const tone = tones.get(entry.id);
    list.section(sectionTitle(entry.category)).lines.push(lineOf(entry.name, tone === undefined ? undefined : credits.get(tone)));
  }
  for (const shared of answers.sharedCredits) {
    if (!isObject(shared) || typeof shared.category !== 'string' || typeof shared.name !== 'string') continue;
    list.existing(sectionTitle(shared.category))?.lines.push(lineOf(shared.name, shared));
  }
  const sections = list.sections;
  for (const raw of answers.sections) {
    const section = staticSection(raw);
    if (section) sections.push(section);
  }
  return sections;
}

async function answerOf(invoke: Invoke, command: 'list_instruments' | 'get_menu_metadata' | 'list_instrument_credits' | 'list_shared_credits' | 'list_credit_sections'): Promise<unknown> {
  try {
    return await invoke(command, {});
  } catch (err) {
    console.warn(`[FreeCredits] ${command} failed:`, err);
    return null;
  }
}

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The five calls, made together when the view opens. */
export async function loadCreditAnswers(invoke: Invoke): Promise<CreditAnswers> {
  const [instruments, metadata, instrumentCredits, sharedCredits, sections] = await Promise.all([
    answerOf(invoke, 'list_instruments'),
    answerOf(invoke, 'get_menu_metadata'),
    answerOf(invoke, 'list_instrument_credits'),
    answerOf(invoke, 'list_shared_credits'),
    answerOf(invoke, 'list_credit_sections'),
  ]);
  return {
    instruments: listOf(instruments),
    metadata,
    instrumentCredits: listOf(instrumentCredits),
    sharedCredits: listOf(sharedCredits),
    sections: listOf(sections),
  };
}

/** The author is left out when the description already names them. */
export function authorShown(line: CreditLine): string | null {
  if (!line.author) return null;
  if (line.description && line.description.toLowerCase().includes(line.author.toLowerCase())) return null;
  return line.author;
}

/** A name's parts and whether each is drawn grey, by the section's rules. */
export function nameParts(section: string, name: string): Array<{ text: string; grey: boolean }> {
  if (section === 'FX PANEL DSP') {
    const at = name.indexOf(' - ');
    if (at >= 0) return [{ text: name.slice(0, at), grey: false }, { text: name.slice(at), grey: true }];
  }
  if (section === 'FONTS' && name.startsWith('Other fonts')) return [{ text: name, grey: true }];
  return [{ text: name, grey: false }];
}

/** Opens a credit file with the system; answers whether it could. */
export async function openCreditFile(invoke: Invoke, path: string): Promise<boolean> {
  try {
    await invoke('open_credit_file', { path });
    return true;
  } catch (err) {
    console.warn('[FreeCredits] could not open credit file:', err);
    return false;
  }
}
