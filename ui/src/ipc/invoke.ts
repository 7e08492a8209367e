// The page's shared IPC function.
//
// It is obtained from the shell once, on first use, and kept. Outside the shell
// (or when the shell object cannot be used) every call behaves as outside the
// application: nothing is sent.

import type { CommandArgs, CommandName, Invoke } from '../generated/commands';
import { findBridge, insideShell } from './bridge';

type State = { tried: false } | { tried: true; invoke: Invoke | null };

let state: State = { tried: false };

/** Obtains the shell's call function the first time and answers it (null outside the shell). */
export function obtainInvoke(scope: object = globalThis): Invoke | null {
  if (state.tried) return state.invoke;
  const bridge = findBridge(scope);
  let invoke: Invoke | null = null;
  if (bridge) {
    invoke = ((command: string, args?: object) => bridge.invoke(command, args ?? {})) as Invoke;
  } else if (insideShell(scope)) {
    console.warn('[IPC] shell interface unavailable; commands are not sent');
  }
  state = { tried: true, invoke };
  return invoke;
}

/** The call function if it has been obtained already, else null (nothing is loaded). */
export function loadedInvoke(): Invoke | null {
  return state.tried ? state.invoke : null;
}

/** Calls a command by name with untyped arguments (for callers that pass names through). */
export function callUntyped(invoke: Invoke, command: CommandName, args: object): Promise<unknown> {
  try {
    return (invoke as unknown as (command: string, args: object) => Promise<unknown>)(command, args);
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Fire-and-forget call for commands that no module wraps: dropped silently until
 * the call function has been obtained, and a failure only writes a warning.
 */
export function sendIpc<K extends CommandName>(command: K, args: CommandArgs[K]): void {
  const invoke = loadedInvoke();
  if (!invoke) return;
  callUntyped(invoke, command, args).catch((err: unknown) => console.warn(`[IPC] ${command} failed:`, err));
}

/** Forgets the obtained function (tests only). */
export function resetInvokeForTests(): void {
  state = { tried: false };
}
