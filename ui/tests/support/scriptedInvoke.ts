// A call function that answers commands from a script and records each call.
// An entry is { result }, { error } or a list of those answered one per call
// (the last repeated); commands the script does not name answer null.

import type { Invoke } from '../../src/generated/commands';

export type Answer = { result: unknown } | { error: unknown };
export type InvokeScript = Record<string, Answer | Answer[]>;

export function scriptedInvoke(script: InvokeScript, record: (command: string, args: unknown) => void): Invoke {
  const counts = new Map<string, number>();
  const call = (command: string, args: unknown = {}): Promise<unknown> => {
    record(command, args);
    const entry = script[command];
    if (!entry) return Promise.resolve(null);
    const n = counts.get(command) ?? 0;
    counts.set(command, n + 1);
    const answer = Array.isArray(entry) ? entry[Math.min(n, entry.length - 1)] : entry;
    return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.result);
  };
  return call as unknown as Invoke;
}
