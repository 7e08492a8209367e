// The start-up platform check and the stand-ins for missing built-ins, tried in
// a fresh script realm from which the built-ins have been removed.

import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { checkPlatform, cloneDeep, installPolyfills, userAgentText } from '../../src/errors/platform';

/** A new realm without the functions that older web views lack. */
function oldRealm(): typeof globalThis {
  return runInNewContext(`
    delete globalThis.structuredClone;
    delete Array.prototype.at;
    delete String.prototype.at;
    delete Object.getPrototypeOf(Int8Array.prototype).at;
    delete Object.hasOwn;
    delete Array.prototype.findLast;
    delete Array.prototype.findLastIndex;
    globalThis;
  `) as typeof globalThis;
}

describe('platform check', () => {
  it('names nothing on a current engine', () => {
    expect(checkPlatform(globalThis)).toEqual([]);
    expect(userAgentText('Engine/1', [])).toBe('Engine/1');
  });

  it('names what is missing, in order, and says so in the user-agent text', () => {
    const realm = oldRealm();
    const missing = checkPlatform(realm);
    expect(missing).toEqual([
      'structuredClone',
      'Array.prototype.at',
      'String.prototype.at',
      'TypedArray.prototype.at',
      'Object.hasOwn',
      'Array.prototype.findLast',
      'Array.prototype.findLastIndex',
    ]);
    expect(userAgentText('Engine/1', ['Object.hasOwn', 'regex lookbehind (WebKit < 16.4)'])).toBe(
      'Engine/1 | missing natives (polyfilled where possible): Object.hasOwn, regex lookbehind (WebKit < 16.4)',
    );
  });

  it('reports a regular expression engine without look-behind', () => {
    const realm = runInNewContext('globalThis') as typeof globalThis;
    realm.structuredClone = globalThis.structuredClone;
    const NativeRegExp = realm.RegExp;
    (realm as unknown as { RegExp: unknown }).RegExp = function NoLookbehind(source: string) {
      if (source.includes('(?<=')) throw new SyntaxError('Invalid regular expression: invalid group specifier name');
      return new NativeRegExp(source);
    };
    expect(checkPlatform(realm)).toEqual(['regex lookbehind (WebKit < 16.4)']);
  });
});

describe('stand-ins', () => {
  it('fill every gap, hidden from enumeration, and behave like the built-ins', () => {
    const realm = oldRealm();
    installPolyfills(realm);
    expect(checkPlatform(realm)).toEqual([]);
    const results = runInNewContext(
      `({
        arrayAt: [[1, 2, 3].at(-1), [1, 2, 3].at(1.9), [1, 2, 3].at(3), [1, 2, 3].at(-4), [1, 2, 3].at('x')],
        stringAt: ['abc'.at(-1), 'abc'.at(0), 'abc'.at(5)],
        typedAt: [new Uint8Array([5, 6, 7]).at(-2)],
        hasOwn: [Object.hasOwn({ a: 1 }, 'a'), Object.hasOwn({ a: 1 }, 'toString')],
        findLast: [[1, 2, 3, 4].findLast((v) => v % 2 === 1), [1, 2, 3, 4].findLastIndex((v) => v > 9)],
        enumerable: Object.keys(Array.prototype).concat(Object.keys(String.prototype)),
        clone: structuredClone({ when: new Date(5) }).when.getTime(),
      })`,
      realm,
    );
    expect(results).toEqual({
      arrayAt: [3, 2, undefined, undefined, 1],
      stringAt: ['c', 'a', undefined],
      typedAt: [6],
      hasOwn: [true, false],
      findLast: [3, -1],
      enumerable: [],
      clone: 5,
    });
  });

  it('never replaces a built-in that exists', () => {
    const realm = runInNewContext('globalThis') as typeof globalThis;
    const nativeClone = (realm.structuredClone = globalThis.structuredClone);
    const nativeAt = realm.Array.prototype.at;
    installPolyfills(realm);
    expect(realm.Array.prototype.at).toBe(nativeAt);
    expect(realm.structuredClone).toBe(nativeClone);
  });
});

describe('deep copy', () => {
  it('keeps shared references and cycles', () => {
    const shared = { n: 1 };
    const source: Record<string, unknown> = { a: shared, b: shared, list: [shared] };
    source.self = source;
    const copy = cloneDeep(source);
    expect(copy).not.toBe(source);
    expect(copy.a).not.toBe(shared);
    expect(copy.a).toBe(copy.b);
    expect((copy.list as unknown[])[0]).toBe(copy.a);
    expect(copy.self).toBe(copy);
  });

  it('copies dates, expressions, buffers, views, maps and sets', () => {
    const buffer = new ArrayBuffer(8);
    const bytes = new Uint8Array(buffer, 2, 4);
    bytes[0] = 9;
    const source = {
      date: new Date(1234),
      re: /a+b/gi,
      bytes,
      floats: new Float32Array([1.5, -2]),
      view: new DataView(buffer, 1, 3),
      map: new Map<unknown, unknown>([[{ k: 1 }, new Set([1, 2])]]),
    };
    const copy = cloneDeep(source);
    expect(copy.date).toBeInstanceOf(Date);
    expect(copy.date.getTime()).toBe(1234);
    expect([copy.re.source, copy.re.flags]).toEqual(['a+b', 'gi']);
    expect(copy.bytes).toBeInstanceOf(Uint8Array);
    expect([copy.bytes.byteOffset, copy.bytes.length, copy.bytes[0]]).toEqual([2, 4, 9]);
    expect(copy.bytes.buffer).not.toBe(buffer);
    expect(copy.view.buffer).toBe(copy.bytes.buffer);
    expect([copy.view.byteOffset, copy.view.byteLength]).toEqual([1, 3]);
    expect(Array.from(copy.floats)).toEqual([1.5, -2]);
    const [[key, set]] = [...copy.map];
    expect(key).toEqual({ k: 1 });
    expect([...(set as Set<number>)]).toEqual([1, 2]);
  });

  it.each([
    [() => 1, 'function could not be cloned'],
    [{ nested: [Symbol('s')] }, 'symbol could not be cloned'],
  ])('refuses %s', (value, message) => {
    expect(() => cloneDeep(value)).toThrow(message);
  });
});
