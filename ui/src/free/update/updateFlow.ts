// The update flow: once per page load the shell's updater is asked for a newer
// release; the dialog offers it, downloads and installs it when the musician
// agrees and is not playing, and relaunches the application to finish.

import { signal } from '@preact/signals';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'upToDate' | 'error' | 'installing' | 'done' | 'failed' | 'skipped';

export interface UpdateStatus {
  phase: UpdatePhase;
  version: string;
  message: string;
  done: number;
  total: number;
}

/** Progress of a download and install, in order: Started, any Progress, Finished. */
export interface UpdateEvent {
  event: 'Started' | 'Progress' | 'Finished' | string;
  data?: { contentLength?: number | null; chunkLength?: number | null };
}

/** The shell's updater and process facilities as the page sees them. */
export interface PageUpdater {
  /** Null when no higher version is offered; raises on any failure. */
  check(): Promise<{ version: string } | null>;
  downloadAndInstall(onEvent: (event: UpdateEvent) => void): Promise<unknown>;
  /** Returns only by failing. */
  relaunch(): Promise<unknown>;
}

export interface UpdateFlowDeps {
  /** Null outside the application. */
  updater: () => PageUpdater | null;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  takeActive: () => boolean;
  /** When the last press with notes started (ms, the clock of `now`), 0 before any. */
  lastNoteAt: () => number;
}

export const CHECK_FALLBACK_MS = 30_000;
export const NOTE_HOLD_MS = 30_000;
export const VERIFICATION_MESSAGE = 'the update failed verification, so nothing was installed';
export const INSTALL_MESSAGE = "the update couldn't be installed";
export const RELAUNCH_MESSAGE = 'restart quiravo free to finish the update';

const initial = (): UpdateStatus => ({ phase: 'idle', version: '', message: '', done: 0, total: 0 });
const amount = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

export class UpdateFlow {
  readonly status = signal<UpdateStatus>(initial());
  private pendingUpdate: { version: string } | null = null;
  private scheduled = false;

  constructor(private readonly deps: UpdateFlowDeps) {}

  private set(change: Partial<UpdateStatus>): void {
    this.status.value = { ...this.status.value, ...change };
  }

  installBlocked(): boolean {
    if (this.deps.takeActive()) return true;
    const last = this.deps.lastNoteAt();
    return last > 0 && this.deps.now() - last < NOTE_HOLD_MS;
  }

  /** Once per page load: at the audio start-up's success or after 30 s, whichever comes first. */
  scheduleUpdateCheck(audioStart: Promise<boolean>): () => void {
    if (this.scheduled || !this.deps.updater()) return () => undefined;
    this.scheduled = true;
    let settled = false;
    const run = () => {
      if (settled) return;
      settled = true;
      this.deps.clearTimer(timer);
      void this.checkForUpdate();
    };
    const timer = this.deps.setTimer(run, CHECK_FALLBACK_MS);
    audioStart.then((ok) => ok && run()).catch(() => undefined);
    return () => {
      if (settled) return;
      settled = true;
      this.deps.clearTimer(timer);
    };
  }

  async checkForUpdate(): Promise<void> {
    const { phase } = this.status.value;
    const updater = this.deps.updater();
    // a skipped offer stays skipped for the rest of the page load
    if (phase === 'checking' || phase === 'installing' || phase === 'skipped' || !updater) return;
    this.set({ phase: 'checking', message: '' });
    try {
      const found = await updater.check();
      if (found) {
        this.pendingUpdate = found;
        this.set({ phase: 'available', version: String(found.version) });
      } else {
        this.set({ phase: 'upToDate' });
      }
    } catch (err) {
      console.warn('[free-updater] check failed', err);
      this.pendingUpdate = null;
      this.set({ phase: 'error' });
    }
  }

  async installUpdate(): Promise<void> {
    const { phase } = this.status.value;
    const updater = this.deps.updater();
    if (!this.pendingUpdate || !updater || (phase !== 'available' && phase !== 'failed') || this.installBlocked()) return;
    this.set({ phase: 'installing', message: '', done: 0, total: 0 });
    try {
      await updater.downloadAndInstall((event) => this.follow(event));
    } catch (err) {
      console.warn('[free-updater] install failed', err);
      const verification = /signature|minisign|verif/i.test(String(err));
      this.set({ phase: 'failed', message: verification ? VERIFICATION_MESSAGE : INSTALL_MESSAGE });
      return;
    }
    this.set({ phase: 'done' });
  }

  private follow(event: UpdateEvent): void {
    const { done, total } = this.status.value;
    if (event.event === 'Started') this.set({ total: amount(event.data?.contentLength) });
    else if (event.event === 'Progress') this.set({ done: done + amount(event.data?.chunkLength) });
    else if (event.event === 'Finished' && total > 0) this.set({ done: total });
  }

  async relaunchAfterUpdate(): Promise<void> {
    const updater = this.deps.updater();
    try {
      if (!updater) throw new Error('no updater');
      await updater.relaunch();
    } catch (err) {
      console.warn('[free-updater] relaunch failed', err);
      this.set({ phase: 'failed', message: RELAUNCH_MESSAGE });
    }
  }

  skipUpdate(): void {
    const { phase } = this.status.value;
    if (phase === 'available' || phase === 'failed') this.set({ phase: 'skipped' });
  }
}

/** The bar's percentage: 0 while the length is unknown, never above 100. */
export function updatePercent(status: UpdateStatus): number {
  if (status.total <= 0) return 0;
  return Math.min(100, Math.round((status.done / status.total) * 100));
}

export function dialogShown(status: UpdateStatus, takeActive: boolean): boolean {
  return !takeActive && ['available', 'installing', 'done', 'failed'].includes(status.phase);
}
