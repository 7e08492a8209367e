// Playing scenarios, each a short performance on a fresh harness. The page's
// tests check the commands each one sends; the replay through the core sends
// those same commands to the real core.

import { guitarList, highRegisterList, makeHarness, type PlayHarness, type SentCall } from './playHarness';

export interface PressScenario {
  name: string;
  run(h: PlayHarness): void;
}

const C4 = 60;
const D4 = 62;
const E4 = 64;
const G4 = 67;

export const PRESS_SCENARIOS = {
  releaseAfter100: {
    name: 'a chord pad released after 100 ms rings to the end of its bar',
    run(h) {
      const press = h.play.pressChordPad(1);
      h.advance(100);
      h.play.releasePress(press);
      h.advance(3428.6);
    },
  },
  heldFourSeconds: {
    name: 'a chord pad held 4 s ends on release',
    run(h) {
      const press = h.play.pressChordPad(4);
      h.advance(4000);
      h.play.releasePress(press);
      h.advance(4000);
    },
  },
  holdKills: {
    name: 'hold-kills-sustain ends long presses but not riff presses or short ones',
    run(h) {
      h.store.holdKillsSustain.value = true;
      const holds: Array<[() => ReturnType<typeof h.play.pressFullChord>, number]> = [
        [() => h.play.pressChordPad(2), 300],
        [() => h.play.pressFullChord(), 300],
        [() => h.play.pressRiffPads(['low', 'mid']), 300],
        [() => h.play.pressChordPad(2), 200],
        [() => h.play.pressMelodyNote(C4, false), 250],
      ];
      for (const [press, ms] of holds) {
        const record = press();
        h.advance(ms);
        h.play.releasePress(record);
      }
      h.play.finishAllPresses();
    },
  },
  sustainOff: {
    name: 'each group follows its own sustain setting',
    run(h) {
      h.store.chordSustain.value = false;
      h.play.releasePress(h.play.pressChordPad(1));
      h.play.releasePress(h.play.pressRiffPads(['bass']));
      h.play.releasePress(h.play.pressMelodyNote(C4, false));
      h.store.chordSustain.value = true;
      h.store.melodySustain.value = false;
      h.play.releasePress(h.play.pressMelodyNote(E4, false));
      h.play.killAllNotes();
    },
  },
  monoPiano: {
    name: 'a piano hands a mono melody note over before the new one, a repeated note after',
    run(h) {
      h.store.melodyMono.value = true;
      h.play.pressMelodyNote(C4, false);
      h.advance(50);
      const e4 = h.play.pressMelodyNote(E4, false);
      h.advance(50);
      h.play.releasePress(e4);
      h.play.pressMelodyNote(E4, false);
      h.play.killAllNotes();
    },
  },
  monoGuitar: {
    name: 'a guitar keeps a held note more than 2 semitones away and cuts a near one',
    run(h) {
      h.info.rememberInstruments(guitarList('test_guitar'));
      h.store.instrument.value = 'test_guitar';
      h.store.melodyMono.value = true;
      h.play.pressMelodyNote(C4, false);
      h.play.pressMelodyNote(G4, false);
      h.play.pressMelodyNote(D4, false);
      h.play.killAllNotes();
    },
  },
  bassRowMono: {
    name: 'bass-row notes go out mono and take no part in the hand-over',
    run(h) {
      h.store.melodyMono.value = true;
      h.play.pressMelodyNote(36, true);
      h.play.pressMelodyNote(38, true);
      h.play.pressMelodyNote(C4, false);
      h.play.killAllNotes();
    },
  },
  triggerOff: {
    name: 'trigger "off" sends a silent chord press and the riff pads play the loaded chord',
    run(h) {
      h.store.chordTrigger.value = 'off';
      h.play.pressChordPad(2);
      h.play.pressRiffPads(['low']);
      h.store.chordTrigger.value = 'bass';
      h.play.pressChordPad(5);
      h.play.killAllNotes();
    },
  },
  samePadTwice: {
    name: 'the same chord pad twice',
    run(h) {
      h.play.pressChordPad(6);
      h.play.pressChordPad(6);
      h.play.pressChordPad(3);
      h.play.killAllNotes();
    },
  },
  zeroCountRiff: {
    name: 'a riff selection of no notes is a silent press',
    run(h) {
      h.play.pressRiffPads([]);
    },
  },
  lowWithNothingLoaded: {
    name: '"low" with nothing loaded loads slot 1',
    run(h) {
      h.play.pressRiffPads(['low']);
      h.play.killAllNotes();
    },
  },
  modTapped: {
    name: 'mod tapped turns one pad to the other form for good, tapped again back',
    run(h) {
      h.play.setMod('KeyM', true);
      h.play.setMod('KeyM', false);
      h.play.pressChordPad(3);
      h.play.pressChordPad(3);
      h.play.setMod('KeyM', true);
      h.play.setMod('KeyM', false);
      h.play.pressChordPad(3);
      h.play.killAllNotes();
    },
  },
  modHeld: {
    name: 'mod held while a pad is pressed acts on that press only',
    run(h) {
      h.play.setMod('KeyM', true);
      h.play.pressChordPad(3);
      h.play.setMod('KeyM', false);
      h.play.pressChordPad(3);
      h.play.killAllNotes();
    },
  },
  highRegister: {
    name: 'a high-register instrument: melody an octave up, not above 108, its minimum holds',
    run(h) {
      h.info.rememberInstruments(highRegisterList('test_high'));
      h.store.instrument.value = 'test_high';
      h.play.pressMelodyNote(C4, false);
      h.play.pressMelodyNote(100, false);
      h.play.pressChordPad(1);
      h.play.pressRiffPads(['bass', 'high'], { velocityScale: 0.5, octaveUp: true });
      h.play.killAllNotes();
    },
  },
} satisfies Record<string, PressScenario>;

export type ScenarioName = keyof typeof PRESS_SCENARIOS;

/** Runs a scenario on a fresh harness and answers the harness afterwards. */
export function runScenario(name: ScenarioName, seed = 1): PlayHarness {
  const h = makeHarness(seed);
  PRESS_SCENARIOS[name].run(h);
  return h;
}

export function commandsOf(sent: readonly SentCall[]): string[] {
  return sent.map((c) => c.command);
}
