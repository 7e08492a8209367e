// An output FX panel over a recording call function that answers from a table
// (a value, or a function of the arguments; an Error rejects). Callers run under
// vitest's fake timers when they drive the panel's timers.

import { FxPanel } from '../../src/free/fx/fxPanel';

export interface FxCall {
  command: string;
  args: any;
}

export type FxAnswer = unknown | ((args: any) => unknown);

export interface FxHarness {
  panel: FxPanel;
  calls: FxCall[];
  events: EventTarget;
  answers: Record<string, FxAnswer>;
  /** The `fx_set_param` calls as "module param value" texts. */
  params(): string[];
  clear(): void;
}

export function makeFxPanel(answers: Record<string, FxAnswer> = {}, settleMs = 0): FxHarness {
  const calls: FxCall[] = [];
  const events = new EventTarget();
  const table = { ...answers };
  const invoke = (command: string, args: object) => {
    calls.push({ command, args });
    const answer = table[command];
    const value = typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
    return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value ?? null);
  };
  const panel = new FxPanel({ invoke: () => invoke, events, settleMs });
  return {
    panel,
    calls,
    events,
    answers: table,
    params: () =>
      calls
        .filter((c) => c.command === 'fx_set_param')
        .map((c) => `${c.args.module} ${c.args.param} ${Number.isInteger(c.args.value) ? c.args.value : Number(c.args.value).toFixed(4)}`),
    clear: () => void (calls.length = 0),
  };
}

/** A meter answer of 85 readings with some set. */
export function meterReadings(set: Record<number, number> = {}): number[] {
  const m = Array(85).fill(0);
  for (const [i, v] of Object.entries(set)) m[Number(i)] = v;
  return m;
}
