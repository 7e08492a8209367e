// Packs opened with the application: taken from the core at boot and on each
// announcement, each offered once and one at a time; "install" sends the path,
// shows where it went (or that it was there, or why not) and reads the menu
// again; "cancel" installs nothing.

import { describe, expect, it, vi } from 'vitest';
import type { Invoke } from '../../src/generated/commands';
import { describeInstall, packFileName, PackOffers } from '../../src/free/instruments/packOffers';

/** A core that hands out its queue once and answers installs from a table. */
function fakeCore(queue: string[], installs: Record<string, unknown> = {}) {
  const calls: Array<[string, unknown]> = [];
  const invoke = vi.fn(async (command: string, args: { path?: string }) => {
    calls.push([command, args]);
    if (command === 'take_pending_open_packs') return queue.splice(0);
    if (command === 'install_quiravo_pack') {
      const answer = installs[args.path!];
      if (typeof answer === 'string') throw answer;
      return answer;
    }
    return null;
  }) as unknown as Invoke;
  return { invoke, calls };
}

const result = (name: string, dest: string, alreadyInstalled = false) => ({
  id: name, tone: 300, category: 'pads', name, dest, moved: !alreadyInstalled, alreadyInstalled,
});

describe('collecting', () => {
  it('offers each path once, in arrival order, one at a time', async () => {
    const queue = ['/d/a.quiravo', '/d/b.quiravo'];
    const core = fakeCore(queue);
    const offers = new PackOffers({ invoke: () => core.invoke, reloadMenu: async () => undefined });
    await offers.collect();
    expect(offers.offered).toBe('/d/a.quiravo');
    queue.push('/d/b.quiravo', '/d/c.quiravo');  // announced again while still waiting here
    await offers.collect();
    await offers.collect();
    expect(offers.waiting.value).toEqual(['/d/a.quiravo', '/d/b.quiravo', '/d/c.quiravo']);
  });

  it('does nothing outside the shell or when the core refuses', async () => {
    const none = new PackOffers({ invoke: () => null, reloadMenu: async () => undefined });
    await none.collect();
    expect(none.offered).toBeNull();
    const failing = vi.fn(async () => Promise.reject('nope')) as unknown as Invoke;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const refused = new PackOffers({ invoke: () => failing, reloadMenu: async () => undefined });
    await refused.collect();
    expect(refused.offered).toBeNull();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('answering', () => {
  it.each([
    ['installed', result('Warm', '/lib/chords/pads/Warm'), 'Warm installed in /lib/chords/pads/Warm', false],
    ['already there', result('Warm', '/lib/chords/pads/Warm', true), 'Warm is already installed (/lib/chords/pads/Warm)', false],
    ['refused', 'x.quiravo could not be read as a QUIRAVO pack: bad magic', 'x.quiravo could not be read as a QUIRAVO pack: bad magic', true],
  ])('install: %s', async (_, answer, text, failed) => {
    const core = fakeCore(['/d/x.quiravo', '/d/y.quiravo'], { '/d/x.quiravo': answer });
    const reloadMenu = vi.fn(async () => undefined);
    const offers = new PackOffers({ invoke: () => core.invoke, reloadMenu });
    await offers.collect();
    await offers.answer(true);
    expect(core.calls).toContainEqual(['install_quiravo_pack', { path: '/d/x.quiravo' }]);
    expect(offers.outcome.value).toEqual({ text, failed });
    expect(reloadMenu).toHaveBeenCalledTimes(1);
    expect(offers.offered).toBe('/d/y.quiravo');
    expect(offers.installing.value).toBe(false);
  });

  it('cancel installs nothing and offers the next pack', async () => {
    const core = fakeCore(['/d/x.quiravo', '/d/y.quiravo']);
    const reloadMenu = vi.fn(async () => undefined);
    const offers = new PackOffers({ invoke: () => core.invoke, reloadMenu });
    await offers.collect();
    await offers.answer(false);
    expect(offers.offered).toBe('/d/y.quiravo');
    await offers.answer(false);
    expect(offers.offered).toBeNull();
    await offers.answer(true);  // nothing offered: nothing sent
    expect(core.calls.map(([c]) => c)).toEqual(['take_pending_open_packs']);
    expect(reloadMenu).not.toHaveBeenCalled();
  });

  it('a second answer while installing is ignored', async () => {
    let finish: (value: unknown) => void = () => undefined;
    const invoke = vi.fn((command: string) =>
      command === 'take_pending_open_packs' ? Promise.resolve(['/d/x.quiravo']) : new Promise((ok) => (finish = ok)),
    ) as unknown as Invoke;
    const offers = new PackOffers({ invoke: () => invoke, reloadMenu: async () => undefined });
    await offers.collect();
    const first = offers.answer(true);
    await offers.answer(true);
    await offers.answer(false);
    expect(offers.offered).toBe('/d/x.quiravo');
    finish(result('X', '/lib/x'));
    await first;
    expect((invoke as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter(([c]) => c === 'install_quiravo_pack')).toHaveLength(1);
  });
});

it('names files and outcomes', () => {
  expect(packFileName('/home/me/Downloads/Warm Pad.quiravo')).toBe('Warm Pad.quiravo');
  expect(packFileName('C:\\Users\\me\\x.quiravo')).toBe('x.quiravo');
  expect(describeInstall(result('Harp', '/lib/chords/strings/Harp'))).toBe('Harp installed in /lib/chords/strings/Harp');
});
