// Instrument packs opened with the application: the core keeps every pack the
// desktop handed over until the page takes them (`take_pending_open_packs`),
// and announces each with "open-quiravo-pack". The page takes them at boot and
// on every announcement, so each path is offered once however early it came,
// asks about one pack at a time, installs it on a yes, shows where it went (or
// that it was there already, or why it failed), and reloads the instrument menu.

import { signal } from '@preact/signals';
import type { Invoke, PackInstallResult } from '../../generated/commands';

export interface PackOffersDeps {
  invoke: () => Invoke | null;
  /** Reads the instrument menu again. */
  reloadMenu: () => Promise<unknown>;
}

/** What the page shows after an install: the outcome's text, and whether it failed. */
export interface PackOutcome {
  text: string;
  failed: boolean;
}

/** The last component of a path, whichever separator it uses. */
export function packFileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

export function describeInstall(result: PackInstallResult): string {
  if (result.alreadyInstalled) return `${result.name} is already installed (${result.dest})`;
  return `${result.name} installed in ${result.dest}`;
}

export class PackOffers {
  /** The pack being asked about, then the ones waiting, in arrival order. */
  readonly waiting = signal<readonly string[]>([]);
  readonly installing = signal(false);
  readonly outcome = signal<PackOutcome | null>(null);

  constructor(private readonly deps: PackOffersDeps) {}

  /** The pack the page is asking about now. */
  get offered(): string | null {
    return this.waiting.value[0] ?? null;
  }

  /** Takes the packs the core holds for the page and queues the new ones. */
  async collect(): Promise<void> {
    const invoke = this.deps.invoke();
    if (!invoke) return;
    let paths: unknown;
    try {
      paths = await invoke('take_pending_open_packs', {});
    } catch (err) {
      console.warn('[packs] take_pending_open_packs failed:', err);
      return;
    }
    if (!Array.isArray(paths)) return;
    const fresh = paths.filter((p): p is string => typeof p === 'string' && !this.waiting.value.includes(p));
    if (fresh.length) this.waiting.value = [...this.waiting.value, ...fresh];
  }

  /** The answer to the offer shown: install it, or let it go. */
  async answer(install: boolean): Promise<void> {
    const path = this.offered;
    if (path === null || this.installing.value) return;
    if (!install) {
      this.next();
      return;
    }
    const invoke = this.deps.invoke();
    if (!invoke) return;
    this.installing.value = true;
    try {
      const result = await invoke('install_quiravo_pack', { path });
      this.outcome.value = { text: describeInstall(result), failed: false };
    } catch (err) {
      this.outcome.value = { text: typeof err === 'string' ? err : String(err), failed: true };
    } finally {
      this.installing.value = false;
      this.next();
    }
    await this.deps.reloadMenu();
  }

  dismissOutcome(): void {
    this.outcome.value = null;
  }

  private next(): void {
    this.waiting.value = this.waiting.value.slice(1);
  }
}
