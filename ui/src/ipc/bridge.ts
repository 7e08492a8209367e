// The page's one view of the desktop shell.
//
// Inside the application the shell injects a global object, `__QUIRAVO__`, into
// the top frame before any page script runs. Its presence is how the page knows
// that it runs inside the application; in a plain browser it is absent and the
// page runs on its own, sending nothing.
//
// The shell's object (see platform/page_bridge.cpp):
//   invoke(command, args)          -> Promise of the JSON result, or rejection with the error text
//   event.listen(name, handler)    -> Promise of the function that removes the listener;
//                                     handler receives { event, payload }
//   event.emit(name, payload)      -> Promise; a page event to the core ("splash-ready")
//   window.startDragging(), window.close(), app.version()
//   opener.open(url)               -> Promise; web links leave through the system's opener
//   updater.check()                -> Promise of null or the offered update ({ version, ... })
//   updater.downloadAndInstall(cb) -> Promise; cb receives { event: Started|Progress|Finished, data }
//   process.restart()              -> Promise that settles only by failing
// `findBridge` turns it into the small interface below, which is all the page uses.

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(command: string, args: object): Promise<unknown>;
  /** Handler receives the event's payload. */
  listen?(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit?(event: string, payload: unknown): Promise<unknown>;
  appVersion?(): Promise<string>;
  startDragging?(): Promise<unknown>;
  closeWindow?(): Promise<unknown>;
  openUrl?(url: string): Promise<unknown>;
  checkUpdate?(): Promise<unknown>;
  downloadAndInstall?(onEvent: (event: unknown) => void): Promise<unknown>;
  relaunch?(): Promise<unknown>;
}

export const BRIDGE_GLOBAL = '__QUIRAVO__';

type AnyFn = (...args: never[]) => unknown;

interface ShellObject {
  invoke: (command: string, args: object) => Promise<unknown>;
  event?: {
    listen?: (name: string, handler: (event: { event?: string; payload?: unknown }) => void) => Promise<Unlisten> | Unlisten;
    emit?: (name: string, payload: unknown) => Promise<unknown> | void;
  };
  window?: { startDragging?: () => Promise<unknown> | void; close?: () => Promise<unknown> | void };
  app?: { version?: () => Promise<string> };
  opener?: { open?: (url: string) => Promise<unknown> | void };
  updater?: { check?: () => Promise<unknown>; downloadAndInstall?: (onEvent: (event: unknown) => void) => Promise<unknown> };
  process?: { restart?: () => Promise<unknown> };
}

const isFn = (value: unknown): value is AnyFn => typeof value === 'function';

/** The shell's interface, or null outside the application. */
export function findBridge(scope: object = globalThis): ShellBridge | null {
  const shell = (scope as Record<string, unknown>)[BRIDGE_GLOBAL] as ShellObject | undefined;
  if (!shell || typeof shell !== 'object' || !isFn(shell.invoke)) return null;
  const { event, window: win, app, opener, updater, process } = shell;
  return {
    invoke: (command, args) => shell.invoke(command, args),
    listen: isFn(event?.listen)
      ? async (name, handler) => await event!.listen!(name, (e) => handler(e?.payload))
      : undefined,
    emit: isFn(event?.emit) ? async (name, payload) => await event!.emit!(name, payload) : undefined,
    appVersion: isFn(app?.version) ? () => app!.version!() : undefined,
    startDragging: isFn(win?.startDragging) ? async () => await win!.startDragging!() : undefined,
    closeWindow: isFn(win?.close) ? async () => await win!.close!() : undefined,
    openUrl: isFn(opener?.open) ? async (url) => await opener!.open!(url) : undefined,
    checkUpdate: isFn(updater?.check) ? async () => await updater!.check!() : undefined,
    downloadAndInstall: isFn(updater?.downloadAndInstall) ? async (onEvent) => await updater!.downloadAndInstall!(onEvent) : undefined,
    relaunch: isFn(process?.restart) ? async () => await process!.restart!() : undefined,
  };
}

/** True when the page runs inside the application shell. */
export function insideShell(scope: object = globalThis): boolean {
  return (scope as Record<string, unknown>)[BRIDGE_GLOBAL] !== undefined;
}
