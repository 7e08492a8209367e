// The playing model with fake timers and a recording sender: the commands each
// press, release and timer sends (ids, sources, velocities, sustain, the bar
// timer, hold-kills, the mono hand-over), the shift and mod inputs and the pad
// forms they give, and what a press leaves in the take state.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BAR_MS } from '../../src/free/play/presses';
import { makeHarness, type SentCall } from '../support/playHarness';
import { commandsOf, runScenario } from '../support/pressScenarios';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const C_MAJOR_SLOT1 = { kind: 'chord', token: { key: 0, chord: 0, form: 0, range: 1 } };
const ENDED = (id: number) => ({ id, finish: true, synth: false });
const SUSTAINED = (id: number) => ({ id, finish: false, synth: false });

function of(sent: readonly SentCall[], command: string): any[] {
  return sent.filter((c) => c.command === command).map((c) => c.args);
}

function expectVelocitiesIn(velocities: number[], lo: number, hi: number): void {
  for (const v of velocities) {
    expect(Number.isInteger(v)).toBe(true);
    expect(v).toBeGreaterThanOrEqual(lo);
    expect(v).toBeLessThanOrEqual(hi);
  }
}

describe('sustain and the bar timer', () => {
  it('sustains a chord pad released after 100 ms and finishes it at the end of its own bar', () => {
    const { sent } = runScenario('releaseAfter100');
    expect(commandsOf(sent)).toEqual(['free_press', 'free_press_end', 'free_press_finish']);
    const [press, end, finish] = sent;
    expect(press.args).toMatchObject({ id: 1, group: 'chord', source: C_MAJOR_SLOT1, chordChange: true, mono: false, synth: false, minHold: [100, 100] });
    expect(Object.keys(press.args)).toEqual(['id', 'group', 'source', 'velocities', 'chordChange', 'mono', 'synth', 'minHold']);
    expect(press.args.velocities).toHaveLength(4);
    expectVelocitiesIn(press.args.velocities, 78, 92);
    expect(end).toMatchObject({ args: SUSTAINED(1), at: 100 });
    expect(finish.args).toEqual({ ids: [1], synth: false, immediate: false });
    expect(finish.at - end.at).toBeGreaterThanOrEqual(3328);
    expect(finish.at - end.at).toBeLessThanOrEqual(3329);
  });

  it('fires the bar timer no earlier than the bar', () => {
    const h = makeHarness();
    const press = h.play.pressChordPad(1);
    h.advance(1000);
    h.play.releasePress(press);
    h.advance(BAR_MS - 1000 - 1);
    expect(commandsOf(h.sent)).toEqual(['free_press', 'free_press_end']);
    expect(h.play.livePresses.has(press)).toBe(true);
    h.advance(1);
    expect(of(h.sent, 'free_press_finish')).toEqual([{ ids: [1], synth: false, immediate: false }]);
    expect(h.play.livePresses.size).toBe(0);
  });

  it('ends a press held through its bar without a timer', () => {
    const { sent, play } = runScenario('heldFourSeconds');
    expect(commandsOf(sent)).toEqual(['free_press', 'free_press_end']);
    expect(sent[1].args).toEqual(ENDED(1));
    expect(sent[0].args.source.token).toEqual({ key: 0, chord: 3, form: 0, range: 1 });
    expect(play.livePresses.size).toBe(0);
  });

  it('lets hold-kills-sustain end chord and full-chord presses held 250 ms or more, never riff presses', () => {
    const { sent } = runScenario('holdKills');
    expect(of(sent, 'free_press_end')).toEqual([ENDED(1), ENDED(2), SUSTAINED(3), SUSTAINED(4), ENDED(5)]);
    expect(of(sent, 'free_press')[1].source).toEqual({ kind: 'chord', token: { key: 0, chord: 1, form: 0, range: 1 }, pads: [0, 1, 2, 3] });
    expect(of(sent, 'free_press')[2].source.pads).toEqual([1, 2]);
    expect(sent.at(-1)).toMatchObject({ command: 'free_press_finish_all', args: { synth: false } });
  });

  it('ends a release at once when its group has sustain off', () => {
    const { sent, take } = runScenario('sustainOff');
    expect(of(sent, 'free_press_end')).toEqual([ENDED(1), ENDED(2), SUSTAINED(3), ENDED(4)]);
    expect(sent.at(-1)).toEqual({ command: 'free_kill_all', args: {}, at: 0 });
    expect(take.looping.value).toBe(false);
  });

  it('ignores a second release and a release after the press was finished', () => {
    const h = makeHarness();
    const a = h.play.pressChordPad(1);
    h.play.releasePress(a);
    h.play.releasePress(a);
    const b = h.play.pressChordPad(2);
    h.play.finishPresses([b, a], true);
    h.play.releasePress(b);
    h.play.finishPresses([b]);
    h.advance(BAR_MS);
    expect(commandsOf(h.sent)).toEqual(['free_press', 'free_press_end', 'free_press', 'free_press_finish']);
    expect(of(h.sent, 'free_press_finish')).toEqual([{ ids: [2, 1], synth: false, immediate: true }]);
  });
});

describe('monophonic melody notes', () => {
  it('finishes the older note before the new one on a piano, a repeated note after it', () => {
    const { sent } = runScenario('monoPiano');
    expect(sent.map((c) => [c.command, c.args.id ?? c.args.ids ?? null, c.args.immediate ?? null])).toEqual([
      ['free_press', 1, null],
      ['free_press_finish', [1], false],
      ['free_press', 2, null],
      ['free_press_end', 2, null],
      ['free_press', 3, null],
      ['free_press_finish', [2], false],
      ['free_kill_all', null, null],
    ]);
    expect(of(sent, 'free_press').map((a) => a.source)).toEqual([
      { kind: 'note', note: 60 },
      { kind: 'note', note: 64 },
      { kind: 'note', note: 64 },
    ]);
    expect(of(sent, 'free_press').every((a) => a.group === 'melody' && a.mono === false && a.chordChange === false)).toBe(true);
  });

  it('on a guitar keeps a held note 7 semitones away and cuts one 2 away at once', () => {
    const { sent } = runScenario('monoGuitar');
    expect(sent.map((c) => [c.command, c.args.id ?? c.args.ids ?? null, c.args.immediate ?? null])).toEqual([
      ['free_press', 1, null],
      ['free_press', 2, null],
      ['free_press_finish', [1], true],
      ['free_press', 3, null],
      ['free_kill_all', null, null],
    ]);
  });

  it('sends bass-row notes mono without a hand-over', () => {
    const { sent } = runScenario('bassRowMono');
    expect(commandsOf(sent)).toEqual(['free_press', 'free_press', 'free_press', 'free_kill_all']);
    expect(of(sent, 'free_press').map((a) => a.mono)).toEqual([true, true, false]);
  });
});

describe('chord pads, riff pads and the full-chord key', () => {
  it('sends a silent chord press for trigger "off", then riff and bass-trigger presses of the loaded chord', () => {
    const { sent, store } = runScenario('triggerOff');
    const presses = of(sent, 'free_press');
    expect(presses[0]).toEqual({
      id: 1, group: 'chord', source: { kind: 'silent' }, velocities: [], chordChange: true, mono: false, synth: false, minHold: [100, 100],
    });
    expect(presses[1]).toMatchObject({ id: 2, source: { kind: 'chord', token: { key: 0, chord: 1, form: 0, range: 1 }, pads: [1] }, chordChange: false });
    expect(presses[1].velocities).toHaveLength(1);
    // "bass": the bass pad of G, a changed chord, so the bass counter starts STRONG
    expect(presses[2]).toMatchObject({ id: 3, source: { kind: 'chord', token: { key: 0, chord: 4, form: 0, range: 1 }, pads: [0] }, chordChange: true });
    expect(presses[2].velocities).toHaveLength(1);
    expectVelocitiesIn(presses[2].velocities, 78, 92);
    expect(store.loaded.value).toEqual({ slot: 5, shift: false, form: 'triad' });
  });

  it('counts a repeated chord pad as no chord change for the accents but still sends chordChange', () => {
    const { sent } = runScenario('samePadTwice');
    const presses = of(sent, 'free_press');
    expect(presses.map((p) => p.chordChange)).toEqual([true, true, true]);
    expectVelocitiesIn(presses[0].velocities, 78, 92);
    expectVelocitiesIn(presses[1].velocities, 53, 67);
    expectVelocitiesIn(presses[2].velocities, 78, 92);
  });

  it('sends a riff selection of no notes as silence, leaving the take armed and the last-note time', () => {
    const h = makeHarness();
    h.take.armed.value = true;
    const record = h.play.pressRiffPads([]);
    expect(h.sent[0].args).toMatchObject({ id: 1, source: { kind: 'silent' }, velocities: [], chordChange: false });
    expect(record.count).toBe(0);
    expect(h.take.armed.value).toBe(true);
    expect(h.play.lastNoteAt.value).toBe(0);
    h.advance(10);
    h.play.pressRiffPads(['mid']);
    expect(h.take.armed.value).toBe(false);
    expect(h.play.lastNoteAt.value).toBe(Date.now());
  });

  it('loads slot 1 for the "low" pad when nothing is loaded', () => {
    const { sent, store } = runScenario('lowWithNothingLoaded');
    expect(sent[0].args.source).toEqual({ kind: 'chord', token: { key: 0, chord: 0, form: 0, range: 1 }, pads: [1] });
    expect(sent[0].args.velocities).toHaveLength(1);
    expect(store.loaded.value).toEqual({ slot: 1, shift: false, form: 'triad' });
  });

  it('gives the full-chord key all four pads and, in range 3, five velocities', () => {
    const h = makeHarness();
    h.store.range.value = 3;
    h.store.padMods.value = [true, false, false, false, false, false, false];
    h.play.pressFullChord(100);
    expect(h.sent[0].args).toMatchObject({
      source: { kind: 'chord', token: { key: 0, chord: 0, form: 1, range: 3 }, pads: [0, 1, 2, 3] },
      velocities: [100, 100, 100, 100, 100],
      chordChange: false,
    });
  });

  it('numbers presses from 1, silent ones included, and never reuses an id', () => {
    const h = makeHarness();
    h.store.chordTrigger.value = 'off';
    const ids = [h.play.pressChordPad(1), h.play.pressMelodyNote(60, false), h.play.pressRiffPads([])].map((r) => r.id);
    h.play.killAllNotes();
    ids.push(h.play.pressFullChord().id);
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(of(h.sent, 'free_press').map((a) => a.id)).toEqual([1, 2, 3, 4]);
  });

  it('sends nothing when the table has no entry', () => {
    const h = makeHarness();
    h.store.key.value = 'H';
    expect(() => h.play.pressChordPad(1)).toThrow('chord table: no entry for H 1 triad r1');
    expect(h.sent).toEqual([]);
    expect(h.play.livePresses.size).toBe(0);
  });

  it('marks custom synth presets, and plays high-register instruments an octave up below 109', () => {
    const { sent } = runScenario('highRegister');
    const presses = of(sent, 'free_press');
    expect(presses.map((p) => p.source.note ?? null).slice(0, 2)).toEqual([72, 100]);
    expect(presses.every((p) => p.minHold[0] === 40 && p.minHold[1] === 250)).toBe(true);
    expect(presses[2].source).toEqual({ kind: 'chord', token: { key: 0, chord: 0, form: 0, range: 1 }, high: true });
    expect(presses[3].source).toEqual({ kind: 'chord', token: { key: 0, chord: 0, form: 0, range: 1 }, high: true, pads: [0, 3], octaveUp: true });
    // bass and high count as treble: the second beat after the chord pad's reset,
    // WEAK (53..67), halved by the trackpad's scale
    expect(presses[3].velocities).toHaveLength(2);
    expectVelocitiesIn(presses[3].velocities, 27, 34);

    const h = makeHarness();
    h.store.instrument.value = 'synth_custom:pad 1';
    h.play.pressMelodyNote(60, false, 0);
    h.play.releasePress([...h.play.livePresses][0], true);
    expect(h.sent.map((c) => c.args.synth)).toEqual([true, true]);
    expect(h.sent[0].args.velocities).toEqual([1]);
    expect(h.sent[1].args.finish).toBe(true);
  });

  it('forgets presses without a word to the core, and finishes all with one command', () => {
    const h = makeHarness();
    const a = h.play.pressChordPad(1);
    h.play.releasePress(a);
    h.play.forgetPresses();
    h.advance(BAR_MS);
    h.play.pressChordPad(2);
    h.play.finishAllPresses();
    expect(commandsOf(h.sent)).toEqual(['free_press', 'free_press_end', 'free_press', 'free_press_finish_all']);
    expect(h.play.livePresses.size).toBe(0);
  });

  it('kills all notes: the loop stops and a pending save asks for its prompt', () => {
    const h = makeHarness();
    h.take.looping.value = true;
    h.take.savePending.value = true;
    h.play.releasePress(h.play.pressChordPad(1));
    h.play.killAllNotes();
    h.advance(BAR_MS);
    expect(commandsOf(h.sent)).toEqual(['free_press', 'free_press_end', 'free_kill_all']);
    expect([h.take.looping.value, h.take.saveOpen.value]).toEqual([false, true]);
  });
});

describe('shift, mod and the pad forms', () => {
  it('latches mod on a tap, turning one pad to "7th" for good until a second tap', () => {
    const { sent, store } = runScenario('modTapped');
    expect(of(sent, 'free_press').map((p) => p.source.token.form)).toEqual([1, 1, 0]);
    expect(store.padMods.value).toEqual(new Array(7).fill(false));
    expect(store.modLatched.value).toBe(false);
  });

  it('stores the latched pad modifier', () => {
    const h = makeHarness();
    h.play.setMod('KeyM', true);
    h.play.setMod('KeyM', false);
    expect(h.store.modLatched.value).toBe(true);
    expect(h.play.padForm(3)).toBe('7th');
    h.play.pressChordPad(3);
    expect(h.storage.getItem('quiravo-free.padMods')).toBe('[false,false,true,false,false,false,false]');
    expect([h.play.padForm(3), h.play.padForm(2)]).toEqual(['7th', 'triad']);
  });

  it('applies mod held during a press to that press only', () => {
    const { sent, store } = runScenario('modHeld');
    expect(of(sent, 'free_press').map((p) => p.source.token.form)).toEqual([1, 0]);
    expect([store.modLatched.value, store.modHeld.value]).toEqual([false, false]);
  });

  it('holds shift and mod while any of their inputs is down', () => {
    const h = makeHarness();
    h.play.setShift('ShiftLeft', true);
    h.play.setShift('pad-shift', true);
    h.play.setShift('ShiftLeft', false);
    expect(h.store.shiftHeld.value).toBe(true);
    h.play.pressChordPad(7);
    expect(h.sent[0].args.source.token.chord).toBe(9);
    h.play.setMod('KeyM', true);
    h.play.setMod('midi-1', true);
    h.play.setMod('KeyM', false);
    expect([h.store.modHeld.value, h.store.modLatched.value]).toEqual([true, false]);
    h.play.setMod('midi-1', false);
    expect([h.store.modHeld.value, h.store.modLatched.value]).toEqual([false, true]);
    h.play.setMod('never-down', false);
    expect(h.store.modLatched.value).toBe(true);
    h.play.clearModifiers();
    expect([h.store.shiftHeld.value, h.store.modHeld.value, h.store.modLatched.value]).toEqual([false, false, true]);
  });

  it.each([
    // form mode, pad bit, mod on, form
    ['triad', false, false, 'triad'],
    ['triad', true, false, '7th'],
    ['triad', true, true, 'triad'],
    ['7th', false, false, '7th'],
    ['7th', true, false, '7sus'],
    ['7th', false, true, '7sus'],
  ] as const)('form mode %s, modifier %s, mod %s plays %s', (mode, bit, mod, form) => {
    const h = makeHarness();
    h.store.formMode.value = mode;
    h.store.padMods.value = [false, bit, false, false, false, false, false];
    h.store.modLatched.value = mod;
    expect(h.play.padForm(2)).toBe(form);
  });

  it('toggles the form mode, clearing and storing the pad modifiers', () => {
    const h = makeHarness();
    h.store.padMods.value = [true, true, false, false, false, false, true];
    h.play.toggleFormMode();
    expect(h.store.formMode.value).toBe('7th');
    expect(h.storage.getItem('quiravo-free.padMods')).toBe(JSON.stringify(new Array(7).fill(false)));
    h.play.ensureLoadedChord();
    expect(h.store.loaded.value).toEqual({ slot: 1, shift: false, form: '7th' });
    h.play.toggleFormMode();
    expect(h.store.formMode.value).toBe('triad');
  });

  it('sets and transposes the key', () => {
    const h = makeHarness();
    h.play.setKey('G#m');
    expect(h.store.key.value).toBe('A♭m');
    h.play.transposeKey(2);
    expect(h.store.key.value).toBe('B♭m');
    expect(() => h.play.setKey('Hm')).toThrow('not a FREE key: Hm');
    expect(h.store.key.value).toBe('B♭m');
  });
});
