// The page's one view of the desktop shell.
//
// Inside the application the shell injects a global object, `__QUIRAVO_SHELL__`,
// before any page script runs. Its presence is how the page knows that it runs
// inside the application; in a plain browser (or a test page without a mock shell)
// it is absent and the page runs on its own, sending nothing.
//
// The shell fills this object over its script message handler. What each member
// must do:
//   invoke(command, args)   -> Promise that resolves with the command's JSON result
//                              (null for none) or rejects with the error text.
//                              Every call is answered exactly once.
//   listen(event, handler)  -> a function (or a Promise of one) that removes the
//                              listener; handler receives the event's JSON payload.
//   emit(event, payload?)   -> sends a page event to the core ("splash-ready").
//   appVersion()            -> Promise of the application's version text.
//   startDragging()         -> begins a window move with the pressed mouse button.
//   closeWindow()           -> closes the main window.
// Members other than invoke may be missing; the page then does without them.

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
  emit?(event: string, payload?: unknown): void | Promise<void>;
  appVersion?(): Promise<string>;
  startDragging?(): void;
  closeWindow?(): void;
}

export const BRIDGE_GLOBAL = '__QUIRAVO_SHELL__';

type WithBridge = { [BRIDGE_GLOBAL]?: unknown };

/** The injected shell object, or null outside the application. */
export function findBridge(scope: object = globalThis): ShellBridge | null {
  const candidate = (scope as WithBridge)[BRIDGE_GLOBAL];
  if (candidate && typeof candidate === 'object' && typeof (candidate as ShellBridge).invoke === 'function') {
    return candidate as ShellBridge;
  }
  return null;
}

/** True when the page runs inside the application shell. */
export function insideShell(scope: object = globalThis): boolean {
  return (scope as WithBridge)[BRIDGE_GLOBAL] !== undefined;
}
