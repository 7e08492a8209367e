// Guarded access to the page's storage (the web view's local storage).
//
// Every key carries the edition prefix. Any failure (no storage, quota, refusal)
// is swallowed: a read answers null and a write or removal does nothing, so the
// value in memory stays what it was.

export const STORAGE_PREFIX = 'quiravo-free.';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface PageStorage {
  read(name: string): string | null;
  write(name: string, value: string): void;
  remove(name: string): void;
}

function defaultBackend(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function pageStorage(backend: () => KeyValueStorage | null = defaultBackend): PageStorage {
  return {
    read(name) {
      try {
        return backend()?.getItem(STORAGE_PREFIX + name) ?? null;
      } catch {
        return null;
      }
    },
    write(name, value) {
      try {
        backend()?.setItem(STORAGE_PREFIX + name, value);
      } catch {
        // storage refused: keep the value in memory only
      }
    },
    remove(name) {
      try {
        backend()?.removeItem(STORAGE_PREFIX + name);
      } catch {
        // storage refused: nothing to undo
      }
    },
  };
}

/** "1"/"0" as a switch, anything else as no value. */
export function readSwitch(storage: PageStorage, name: string): boolean | null {
  const text = storage.read(name);
  if (text === '1') return true;
  if (text === '0') return false;
  return null;
}

export function writeSwitch(storage: PageStorage, name: string, on: boolean): void {
  storage.write(name, on ? '1' : '0');
}
