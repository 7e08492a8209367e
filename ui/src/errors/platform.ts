// Start-up check of the web view's built-ins, and plain stand-ins for the missing ones.
//
// Older WebKit releases lack a few functions the page uses. The check names what
// is missing (the names go into the user-agent text of the first error batch);
// the stand-ins are installed only where the built-in is absent, never over it.

type AnyFunction = (...args: never[]) => unknown;

interface Check {
  name: string;
  present: (scope: typeof globalThis) => boolean;
}

function typedArrayPrototype(scope: typeof globalThis): object {
  return Object.getPrototypeOf(scope.Int8Array.prototype) as object;
}

function lookbehindCompiles(scope: typeof globalThis): boolean {
  try {
    new scope.RegExp('(?<=a)b');
    return true;
  } catch {
    return false;
  }
}

const CHECKS: readonly Check[] = [
  { name: 'structuredClone', present: (s) => typeof s.structuredClone === 'function' },
  { name: 'Array.prototype.at', present: (s) => typeof s.Array.prototype.at === 'function' },
  { name: 'String.prototype.at', present: (s) => typeof s.String.prototype.at === 'function' },
  { name: 'TypedArray.prototype.at', present: (s) => typeof (typedArrayPrototype(s) as { at?: unknown }).at === 'function' },
  { name: 'Object.hasOwn', present: (s) => typeof s.Object.hasOwn === 'function' },
  { name: 'Array.prototype.findLast', present: (s) => typeof s.Array.prototype.findLast === 'function' },
  { name: 'Array.prototype.findLastIndex', present: (s) => typeof s.Array.prototype.findLastIndex === 'function' },
  { name: 'regex lookbehind (WebKit < 16.4)', present: lookbehindCompiles },
];

/** Names of the missing built-ins, in the order they are checked. */
export function checkPlatform(scope: typeof globalThis = globalThis): string[] {
  return CHECKS.filter((check) => !check.present(scope)).map((check) => check.name);
}

/** The user-agent text sent with the first error batch. */
export function userAgentText(userAgent: string, missing: readonly string[]): string {
  if (missing.length === 0) return userAgent;
  return `${userAgent} | missing natives (polyfilled where possible): ${missing.join(', ')}`;
}

function define(target: object, name: string, value: AnyFunction): void {
  if (typeof (target as Record<string, unknown>)[name] === 'function') return;
  Object.defineProperty(target, name, { value, writable: true, configurable: true, enumerable: false });
}

/** Index access from the end: the index is truncated, a negative one counts from the end. */
function relativeIndex(length: number, index: unknown): number | undefined {
  let i = Math.trunc(Number(index)) || 0;
  if (i < 0) i += length;
  return i >= 0 && i < length ? i : undefined;
}

function at<T>(this: ArrayLike<T>, index: number): T | undefined {
  const i = relativeIndex(this.length, index);
  return i === undefined ? undefined : this[i];
}

function stringAt(this: string, index: number): string | undefined {
  const text = String(this);
  const i = relativeIndex(text.length, index);
  return i === undefined ? undefined : text.charAt(i);
}

type Predicate<T> = (value: T, index: number, array: T[]) => unknown;

function findLastIndex<T>(this: T[], predicate: Predicate<T>, thisArg?: unknown): number {
  for (let i = this.length - 1; i >= 0; i--) {
    if (predicate.call(thisArg, this[i], i, this)) return i;
  }
  return -1;
}

function findLast<T>(this: T[], predicate: Predicate<T>, thisArg?: unknown): T | undefined {
  const i = findLastIndex.call(this, predicate as Predicate<unknown>, thisArg);
  return i < 0 ? undefined : this[i];
}

function hasOwn(target: object, key: PropertyKey): boolean {
  return Object.prototype.hasOwnProperty.call(Object(target), key);
}

/**
 * Deep copy that keeps shared references and cycles, for dates, regular
 * expressions, byte buffers and their views, maps, sets, arrays and plain objects.
 */
export function cloneDeep<T>(value: T): T {
  const seen = new Map<unknown, unknown>();
  const copy = (v: unknown): unknown => {
    if (typeof v === 'function' || typeof v === 'symbol') throw new TypeError(`${typeof v} could not be cloned`);
    if (typeof v !== 'object' || v === null) return v;
    if (seen.has(v)) return seen.get(v);
    // tags rather than instanceof, so values from another realm copy too
    const tag = Object.prototype.toString.call(v);
    if (tag === '[object Date]') return remember(v, new Date((v as Date).getTime()));
    if (tag === '[object RegExp]') return remember(v, new RegExp((v as RegExp).source, (v as RegExp).flags));
    if (tag === '[object ArrayBuffer]') return remember(v, (v as ArrayBuffer).slice(0));
    if (ArrayBuffer.isView(v)) {
      const buffer = copy(v.buffer) as ArrayBuffer;
      const View = v.constructor as new (buffer: ArrayBuffer, offset: number, length: number) => ArrayBufferView;
      const length = tag === '[object DataView]' ? v.byteLength : (v as unknown as ArrayLike<unknown>).length;
      return remember(v, new View(buffer, v.byteOffset, length));
    }
    if (tag === '[object Map]') {
      const out = remember(v, new Map());
      for (const [k, item] of v as Map<unknown, unknown>) out.set(copy(k), copy(item));
      return out;
    }
    if (tag === '[object Set]') {
      const out = remember(v, new Set());
      for (const item of v as Set<unknown>) out.add(copy(item));
      return out;
    }
    if (Array.isArray(v)) {
      const out = remember(v, new Array<unknown>(v.length));
      v.forEach((item, i) => (out[i] = copy(item)));
      return out;
    }
    const out = remember(v, {} as Record<string, unknown>);
    for (const key of Object.keys(v)) out[key] = copy((v as Record<string, unknown>)[key]);
    return out;
  };
  const remember = <O>(original: unknown, clone: O): O => {
    seen.set(original, clone);
    return clone;
  };
  return copy(value) as T;
}

/** Installs the stand-ins for whatever is missing. Look-behind cannot be supplied. */
export function installPolyfills(scope: typeof globalThis = globalThis): void {
  define(scope, 'structuredClone', cloneDeep as AnyFunction);
  define(scope.Array.prototype, 'at', at as AnyFunction);
  define(scope.String.prototype, 'at', stringAt as AnyFunction);
  define(typedArrayPrototype(scope), 'at', at as AnyFunction);
  define(scope.Object, 'hasOwn', hasOwn as AnyFunction);
  define(scope.Array.prototype, 'findLast', findLast as AnyFunction);
  define(scope.Array.prototype, 'findLastIndex', findLastIndex as AnyFunction);
}
