// The bug report: one form shared by the dialog, the settings menu's button and
// the application menu's item. Each opening gets a fresh reference code that the
// user can quote; the report goes to the core, which uploads it.

import { computed, signal } from '@preact/signals';
import type { Invoke } from '../../generated/commands';

export type BugReportPhase = 'edit' | 'sending' | 'sent' | 'failed';

/** No I, O, 0 or 1: a code read aloud or typed back cannot be misread. */
export const REFERENCE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const REFERENCE_BYTES = 6;
export const COPIED_MS = 1000;

export function referenceFromBytes(bytes: ArrayLike<number>): string {
  let code = 'QV-';
  for (let i = 0; i < bytes.length; i++) code += REFERENCE_ALPHABET[bytes[i] % 32];
  return code;
}

export type RandomFill = (bytes: Uint8Array) => Uint8Array;

const cryptoFill: RandomFill = (bytes) => globalThis.crypto.getRandomValues(bytes);

export interface BugReportDeps {
  invoke: () => Invoke | null;
  random?: RandomFill;
}

export class BugReport {
  readonly open = signal(false);
  readonly ref = signal('');
  readonly message = signal('');
  readonly sendLogs = signal(true);
  readonly replyEmail = signal('');
  readonly phase = signal<BugReportPhase>('edit');
  readonly canSend = computed(() => this.phase.value !== 'sending' && this.message.value.trim() !== '');

  constructor(private readonly deps: BugReportDeps) {}

  openDialog(): void {
    this.ref.value = referenceFromBytes((this.deps.random ?? cryptoFill)(new Uint8Array(REFERENCE_BYTES)));
    this.message.value = '';
    this.replyEmail.value = '';
    this.sendLogs.value = true;
    this.phase.value = 'edit';
    this.open.value = true;
  }

  /** Closes in every phase but "sending"; the form keeps what it holds. */
  close(): void {
    if (this.phase.value === 'sending') return;
    this.open.value = false;
  }

  async send(): Promise<void> {
    if (!this.canSend.value) return;
    this.phase.value = 'sending';
    try {
      const invoke = this.deps.invoke();
      if (!invoke) throw new Error('not inside the application');
      const replyEmail = this.replyEmail.value.trim();
      await invoke('bug_report_send', {
        reference: this.ref.value,
        message: this.message.value,
        sendLogs: this.sendLogs.value,
        replyEmail: replyEmail === '' ? null : replyEmail,
      });
      this.phase.value = 'sent';
    } catch (err) {
      console.warn('[bug-report] send failed', err);
      this.phase.value = 'failed';
    }
  }
}

/** Writes the code to the clipboard; false (with a warning) when the clipboard refuses. */
export async function copyReference(code: string, clipboard: { writeText(text: string): Promise<void> } | undefined = globalThis.navigator?.clipboard): Promise<boolean> {
  try {
    if (!clipboard) throw new Error('no clipboard');
    await clipboard.writeText(code);
    return true;
  } catch (err) {
    console.warn('[bug-report] copy failed', err);
    return false;
  }
}
