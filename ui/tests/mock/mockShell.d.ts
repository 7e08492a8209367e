export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
  at: number;
}

export interface MockShell {
  calls: RecordedCall[];
  emitted: Array<{ event: string; payload: unknown; at: number }>;
  fire(event: string, payload: unknown): void;
  setAnswer(command: string, answer: { result: unknown } | { error: unknown }): void;
  settle(command: string, answer: { result: unknown } | { error: unknown }): boolean;
  heldCount(command: string): number;
  listenerCount(event: string): number;
}

/**
 * Answers by command name; `appVersion` is the version the shell reports;
 * `updateEvents` the progress a download and install reports, each after
 * `updateEventGapMs`.
 */
export type MockScript = {
  [command: string]: { result: unknown } | { results: unknown[] } | { error: unknown } | { held: true } | string | number | unknown[] | undefined;
  appVersion?: string;
  updateEvents?: unknown[];
  updateEventGapMs?: number;
};

export function installMockShell(scope: object, script?: MockScript): MockShell;
