// The playing surface: the top bar (chord display, logo, key picker, instrument
// picker, volume), the function row over the chord pads, and the range buttons
// over the riff pads. Buttons act on pointer-down; the window-wide pointer-up
// that ends their holds is the screen pads' (installed with the keyboard).
//
// While the pointer rests on the logo the controls show their keys instead.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { KEY_PICKER_ORDER, RIFF_PADS, type RiffPad } from '../chords/chordModel';
import { chordDisplayLabel, chordPadFaces, keyLabel, keyListLabel, PAD_PALETTE, PAD_PALETTE_LIT, riffPadLabel, textRuns, type TextRun } from '../labels/chordLabels';
import { LabelRuns, PadLabelView } from '../labels/LabelRuns';
import { chordViews, freePlay, keyboardPlay, screenPads, takeState } from '../play/playing';
import type { FunctionButton } from '../play/screenPads';
import { VOLUME_MAX_DB, VOLUME_MIN_DB } from '../store/freePlayStore';
import { freePlayStore as store } from '../store/store';
import { showBetaTag } from '../theme/betaTag';
import { buttonLook, type ButtonKind, type ButtonLook } from '../theme/buttonLook';
import { currentTheme, type ThemeId } from '../theme/themes';
import { isMacPlatform, useDragToStep } from './dragToStep';
import { useMoreBelow, useOutsideClose } from './Dropdown';
import { useEscapeCloser } from './escapeCloser';
import { keyHintsShown, menuOpen } from './pageLayers';

/** Column n of the pads is centred here, in the top bar's own coordinates. */
export const columnCentre = (n: number) => 35 + 80 * n;

const DARK_TEXT = '#595959';
const LIGHT_TEXT = '#ffed68';
// The light text's yellow darkened until it reads on both red faces of the
// recording button (5.4:1 on the lit red, 4.5:1 on the plain one); the glass
// themes draw their own recording red (buttonLook).
const ON_RED_TEXT = '#373000';
const SELECTED_TEXT = '#000';
/** F7 blinks between red and black while the take waits for its first note. */
const ARMED_BLINK_MS = 300;

/** The command sign as this platform writes it. */
export const commandSign = (mac = isMacPlatform()) => (mac ? '⌘' : 'ctrl ');

/** Keys of the key list: a major key and the minor key on its tonic, per row. */
export const KEY_LIST_ROWS: ReadonlyArray<readonly [string, string]> = [
  ['A♭', 'A♭m'], ['A', 'Am'], ['B♭', 'B♭m'], ['B', 'Bm'], ['C', 'Cm'], ['D♭', 'C♯m'],
  ['D', 'Dm'], ['E♭', 'E♭m'], ['E', 'Em'], ['F', 'Fm'], ['G♭', 'F♯m'], ['G', 'Gm'],
];

/** The key `step` places away from `key` in picker order, wrapping. */
export function stepKey(key: string, step: number): string {
  const order: readonly string[] = KEY_PICKER_ORDER;
  const at = Math.max(0, order.indexOf(key));
  return order[(((at + step) % order.length) + order.length) % order.length];
}

/** What a surface button's look is made from, besides the theme. */
export interface SurfaceColours {
  colour: string;
  litColour?: string;
  kind: ButtonKind;
  lit: boolean;
  text?: string;
  recording?: boolean;
}

interface ButtonProps extends SurfaceColours {
  testId: string;
  onPress: (pointer: number | null) => void;
  label: string;
  class: string;
  children: ComponentChildren;
}

export function surfaceButtonLook(theme: ThemeId, colours: SurfaceColours): ButtonLook {
  return buttonLook({
    theme,
    colour: colours.colour,
    kind: colours.kind,
    selected: colours.lit,
    background: colours.lit ? colours.litColour ?? colours.colour : colours.colour,
    text: colours.text ?? (colours.lit ? SELECTED_TEXT : DARK_TEXT),
    recording: colours.recording,
  });
}

/** The recording button's colours: red while it shows that a take records, else black. */
export function recordButtonColours(red: boolean): Pick<SurfaceColours, 'colour' | 'litColour' | 'text' | 'recording'> {
  return {
    colour: red ? PAD_PALETTE.red : PAD_PALETTE.black,
    litColour: red ? PAD_PALETTE_LIT.red : PAD_PALETTE_LIT.black,
    text: red ? ON_RED_TEXT : LIGHT_TEXT,
    recording: red,
  };
}

/** A surface button: its look from the theme, acting on pointer-down (mouse-down as the fallback). */
function SurfaceButton(props: ButtonProps) {
  const look = surfaceButtonLook(currentTheme.value, props);
  const onPointerDown = (event: PointerEvent) => {
    screenPads.pointerSeen();
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    event.preventDefault();
    props.onPress(event.pointerId);
  };
  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 0 && screenPads.mouseDownActs()) props.onPress(null);
  };
  return (
    <button
      type="button"
      class={`pad ${props.class}${props.lit ? ' selected' : ''}`}
      data-testid={props.testId}
      data-state={props.lit ? 'on' : 'off'}
      data-lit={props.lit ? '1' : '0'}
      aria-label={props.label}
      aria-pressed={props.lit}
      onPointerDown={onPointerDown}
      onMouseDown={onMouseDown}
      style={{
        background: look.background,
        color: look.text,
        border: look.border ?? '2px solid transparent',
        backdropFilter: look.backdropFilter ?? undefined,
        WebkitBackdropFilter: look.backdropFilter ?? undefined,
      }}
    >
      <span class="pad-face">{props.children}</span>
    </button>
  );
}

/** Lines of plain text (with signs), one per entry. */
function Lines({ lines }: { lines: readonly (string | TextRun[])[] }) {
  return (
    <span class="pad-label">
      {lines.map((line, i) => (
        <LabelRuns key={i} runs={typeof line === 'string' ? textRuns(line) : line} />
      ))}
    </span>
  );
}

function useArmedBlink(): boolean {
  const [red, setRed] = useState(true);
  const armed = takeState.armed.value;
  useEffect(() => {
    if (!armed) return undefined;
    const timer = setInterval(() => setRed((r) => !r), ARMED_BLINK_MS);
    return () => clearInterval(timer);
  }, [armed]);
  return armed ? red : true;
}

/** What the function buttons say, and their key hints. */
export function functionFace(button: FunctionButton, hints: boolean, recording = false): (string | TextRun[])[] {
  const shift = store.shiftHeld.value;
  const cmd = commandSign();
  if (hints) {
    const hint: Record<FunctionButton, string[]> = {
      F1: ['−'],
      F2: ['='],
      F3: ['8'],
      F4: ['9'],
      F5: ['0'],
      F6: [`${shift ? '⇧' : ''}${cmd}9`],
      F7: [`${cmd}0`, '=', 'rec'],
    };
    return hint[button];
  }
  switch (button) {
    case 'F1':
      return ['key', shift ? '−3' : '−'];
    case 'F2':
      return ['key', shift ? '+3' : '+'];
    case 'F3':
      return ['⇧'];
    case 'F4':
      return [store.formMode.value === 'triad' ? '7' : 'sus'];
    case 'F5':
      return ['ext.'];
    case 'F6':
      return shift ? ['touch'] : ['trigger', store.chordTrigger.value];
    case 'F7':
      if (recording) return ['stop'];
      if (takeState.looping.value) return ['stop loop'];
      return [shift ? 'rec' : 'menu'];
  }
}

function FunctionRow({ hints }: { hints: boolean }) {
  const recording = keyboardPlay.hooks.recording();
  const blinkRed = useArmedBlink();
  const lit: Record<FunctionButton, boolean> = {
    F1: false,
    F2: false,
    F3: store.shiftHeld.value,
    F4: store.modHeld.value || store.modLatched.value,
    F5: store.formMode.value === '7th',
    F6: store.shiftHeld.value && keyboardPlay.hooks.touchMode(),
    F7: recording || takeState.looping.value || menuOpen.value,
  };
  const buttons: FunctionButton[] = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7'];
  return (
    <div class="pad-row function-row" data-testid="free-pad-row">
      {buttons.map((button) => {
        const red = button === 'F7' && recording && blinkRed;
        return (
          <SurfaceButton
            key={button}
            testId={button}
            label={button}
            class="pad-function"
            kind="function"
            {...(button === 'F7' ? recordButtonColours(red) : { colour: PAD_PALETTE.black, litColour: PAD_PALETTE_LIT.black, text: LIGHT_TEXT })}
            lit={lit[button]}
            onPress={(pointer) => screenPads.pressFunction(button, pointer)}
          >
            <Lines lines={functionFace(button, hints, recording)} />
          </SurfaceButton>
        );
      })}
    </div>
  );
}

/** Chord pad lettering shrinks with the lines under the first, so that the root stays inside the pad. */
export function padFontPx(lines: number): number {
  return lines >= 3 ? 19 : lines === 2 ? 21 : 22;
}

function ChordPads({ hints }: { hints: boolean }) {
  const faces = chordPadFaces({
    key: store.key.value,
    range: store.range.value,
    shiftHeld: store.shiftHeld.value,
    padView: store.padView.value,
    formOf: (slot) => freePlay.padForm(slot),
  });
  const loaded = store.loaded.value?.slot ?? null;
  return (
    <div class="pad-row chord-row" data-testid="free-pad-grid">
      {faces.map((face) => (
        <SurfaceButton
          key={face.slot}
          testId={`free-pad-${face.slot}`}
          label={face.name}
          class="pad-chord"
          kind="chord"
          colour={PAD_PALETTE[face.colour]}
          litColour={PAD_PALETTE_LIT[face.colour]}
          lit={loaded === face.slot}
          onPress={(pointer) => screenPads.pressChordPad(face.slot, pointer)}
        >
          {hints ? (
            <Lines lines={[String(face.slot)]} />
          ) : (
            <span style={{ fontSize: `${padFontPx(face.label.lines.length)}px` }}>
              <PadLabelView label={face.label} />
            </span>
          )}
        </SurfaceButton>
      ))}
    </div>
  );
}

const RANGE_BUTTONS: ReadonlyArray<[string, number]> = [['deep', 0], ['wide', 3], ['mid', 1], ['high', 2]];
const RIFF_HINTS: Readonly<Record<RiffPad, string[]>> = {
  bass: ['', '↵', '␣'],
  low: ['▲', '↵', '◀'],
  mid: ['▲', '↵', '▼'],
  high: ['▲', '↵', '▶'],
};

function SidePads({ hints }: { hints: boolean }) {
  const lights = keyboardPlay.riffLit.value;
  const held = screenPads.heldRiffPad.value;
  const chordLoaded = store.loaded.value !== null;
  const view = chordViews.chordView.value ?? undefined;
  return (
    <div class="side-pads" data-testid="free-side-pads">
      <div class="pad-row range-row">
        {RANGE_BUTTONS.map(([name, range], i) => (
          <SurfaceButton
            key={name}
            testId={`free-spread-${name}`}
            label={name}
            class="pad-function"
            kind="function"
            colour={PAD_PALETTE.grey}
            litColour={PAD_PALETTE_LIT.grey}
            lit={store.range.value === range}
            onPress={() => screenPads.setRange(range)}
          >
            <Lines lines={[hints ? `${commandSign()}${i + 1}` : name]} />
          </SurfaceButton>
        ))}
      </div>
      <div class="pad-row riff-row">
        {RIFF_PADS.map((pad) => {
          const label = riffPadLabel(pad, chordLoaded, view);
          return (
            <SurfaceButton
              key={pad}
              testId={pad}
              label={pad}
              class="pad-other pad-riff"
              kind="other"
              colour={PAD_PALETTE.grey}
              litColour={PAD_PALETTE_LIT.grey}
              lit={held === pad || lights[pad]}
              onPress={(pointer) => screenPads.pressRiffPad(pad, pointer)}
            >
              {hints ? (
                <Lines lines={RIFF_HINTS[pad]} />
              ) : (
                <span class="riff-label" style={{ fontSize: `${label.size}em` }}>
                  <LabelRuns runs={label.runs} />
                </span>
              )}
            </SurfaceButton>
          );
        })}
      </div>
    </div>
  );
}

function ChordDisplay({ hints }: { hints: boolean }) {
  const name = store.loaded.value ? freePlay.loadedChordEntry()?.name ?? null : null;
  return (
    <button type="button" class="chord-display" data-testid="chord-display" aria-label="chord" onClick={() => store.togglePadView()}>
      <LabelRuns runs={hints ? textRuns('tab') : chordDisplayLabel(name)} />
    </button>
  );
}

function KeyPicker() {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const more = useMoreBelow(list);
  const key = store.key.value;
  const close = () => {
    more.stopScrolling();
    setOpen(false);
  };
  useDragToStep(button, { next: () => freePlay.setKey(stepKey(store.key.value, 1)), previous: () => freePlay.setKey(stepKey(store.key.value, -1)) });
  useEscapeCloser(open, close);
  useOutsideClose(open, root, close);
  useLayoutEffect(() => {
    if (!open || !list.current) return;
    const current = list.current.querySelector<HTMLElement>('.current');
    if (current) list.current.scrollTop = current.offsetTop - (list.current.clientHeight - current.offsetHeight) / 2;
    more.update();
  }, [open]);
  const choose = (name: string) => {
    freePlay.setKey(name);
    close();
  };
  return (
    <div class="key-picker" ref={root}>
      <select
        class="visually-hidden"
        data-testid="key-selector"
        aria-label="key"
        value={key}
        tabIndex={-1}
        onChange={(e) => freePlay.setKey((e.currentTarget as HTMLSelectElement).value)}
      >
        {KEY_PICKER_ORDER.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      <button type="button" class="key-button" ref={button} aria-label="choose key" aria-expanded={open} onClick={() => (open ? close() : setOpen(true))}>
        <span class="key-word">key:</span> <LabelRuns runs={keyLabel(key)} />
      </button>
      {open && (
        <div class="key-list-box">
          <div class="key-list" data-testid="key-list" ref={list} onScroll={more.update}>
            {KEY_LIST_ROWS.map((row) => (
              <div class="key-list-row" key={row[0]}>
                {row.map((name) => (
                  <button type="button" key={name} class={`key-list-item${name === key ? ' current' : ''}`} data-key={name} onClick={() => choose(name)}>
                    <LabelRuns runs={keyListLabel(name)} />
                  </button>
                ))}
              </div>
            ))}
          </div>
          {more.mark}
        </div>
      )}
    </div>
  );
}

function Volume() {
  return (
    <label class="volume">
      <span>vol:</span>
      <input
        type="range"
        data-testid="free-volume"
        min={VOLUME_MIN_DB}
        max={VOLUME_MAX_DB}
        step={1}
        value={store.volume.value}
        onInput={(e) => store.setVolume(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </label>
  );
}

function LogoButton() {
  return (
    <button
      type="button"
      class="logo-button"
      aria-label="open menu"
      onPointerEnter={() => {
        if (!menuOpen.value) keyHintsShown.value = true;
      }}
      onPointerLeave={() => (keyHintsShown.value = false)}
      onClick={() => {
        keyHintsShown.value = false;
        menuOpen.value = !menuOpen.value;
      }}
    >
      <img src="/gfx/quiravo-logo.svg" alt="" />
      <span class="wordmark">[quiravo:free]</span>
      {showBetaTag.value && <span class="beta-tag">beta</span>}
    </button>
  );
}

export interface PlayingSurfaceProps {
  /** The instrument picker, drawn at its column of the top bar. */
  instrumentPicker?: ComponentChildren;
}

export function PlayingSurface(props: PlayingSurfaceProps) {
  const hints = keyHintsShown.value;
  useEffect(() => {
    const uninstallKeys = keyboardPlay.installKeyboard(window);
    const uninstallPads = screenPads.install(window);
    const stopViews = chordViews.watch();
    return () => {
      stopViews();
      uninstallPads();
      uninstallKeys();
    };
  }, []);
  return (
    <div class="playing-surface">
      <div class="top-bar">
        <div class="top-item" style={{ left: `${columnCentre(0.5)}px` }}>
          <ChordDisplay hints={hints} />
        </div>
        <div class="top-item" style={{ left: `${columnCentre(3)}px` }}>
          <LogoButton />
        </div>
        <div class="top-item" style={{ left: `${columnCentre(5.5)}px` }}>
          <KeyPicker />
        </div>
        {props.instrumentPicker && (
          <div class="top-item" style={{ left: `${columnCentre(7.5)}px` }}>
            {props.instrumentPicker}
          </div>
        )}
        <div class="top-item" style={{ left: `${columnCentre(9.5) - 12}px` }}>
          <Volume />
        </div>
      </div>
      <div class="pad-block">
        <div class="main-pads">
          <FunctionRow hints={hints} />
          <ChordPads hints={hints} />
        </div>
        <SidePads hints={hints} />
      </div>
      {hints && (
        <div class="esc-hint" data-testid="esc-shortcut-hint">
          esc = kill all notes / leave menu
        </div>
      )}
    </div>
  );
}
