// A still picture of the playing surface (top bar, chord pads, range buttons,
// riff pads) drawn through the theme rules. The interactive surface replaces it.

import { buttonLook, type ButtonKind } from '../theme/buttonLook';
import { currentTheme } from '../theme/themes';
import { showBetaTag } from '../theme/betaTag';
import { menuOpen } from './pageLayers';

interface PreviewButton {
  label: string;
  colour: string;
  kind: ButtonKind;
  selected?: boolean;
}

const YELLOW = '#e0d15e';
const BLUE = '#5eb5e0';
const RED = '#f06e6e';
const GREY = '#979797';
const BLACK = '#000000';

const CHORD_PADS: PreviewButton[] = [
  { label: 'C', colour: YELLOW, kind: 'chord' },
  { label: 'Dm', colour: BLUE, kind: 'chord' },
  { label: 'Em', colour: RED, kind: 'chord', selected: true },
  { label: 'F', colour: BLUE, kind: 'chord' },
  { label: 'G', colour: RED, kind: 'chord' },
  { label: 'Am', colour: YELLOW, kind: 'chord' },
  { label: 'G/B', colour: RED, kind: 'chord' },
];

const RANGE_BUTTONS: PreviewButton[] = [
  { label: 'deep', colour: GREY, kind: 'function' },
  { label: 'wide', colour: GREY, kind: 'function' },
  { label: 'mid', colour: GREY, kind: 'function', selected: true },
  { label: 'high', colour: GREY, kind: 'function' },
];

const FUNCTION_BUTTONS: PreviewButton[] = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7'].map((label) => ({ label, colour: BLACK, kind: 'function' }));

const RIFF_PADS: PreviewButton[] = ['bass', 'low', 'mid', 'high'].map((label) => ({ label, colour: GREY, kind: 'other' }));

function Pad({ button }: { button: PreviewButton }) {
  const look = buttonLook({
    theme: currentTheme.value,
    colour: button.colour,
    kind: button.kind,
    selected: !!button.selected,
    background: button.colour,
    text: button.colour === BLACK ? '#ffed68' : '#595959',
  });
  return (
    <div
      class={`pad pad-${button.kind}${button.selected ? ' selected' : ''}`}
      style={{
        background: look.background,
        color: look.text,
        border: look.border ?? '2px solid transparent',
        backdropFilter: look.backdropFilter ?? undefined,
        WebkitBackdropFilter: look.backdropFilter ?? undefined,
      }}
    >
      <span class="pad-face">{button.label}</span>
    </div>
  );
}

function Row({ buttons, gutterAfter }: { buttons: PreviewButton[]; gutterAfter?: number }) {
  return (
    <div class="pad-row">
      {buttons.map((button, i) => (
        <>
          <Pad key={button.label} button={button} />
          {gutterAfter === i && <div class="pad-gutter" />}
        </>
      ))}
    </div>
  );
}

export function PlayingPreview() {
  return (
    <div class="playing-preview">
      <div class="top-bar">
        <div class="chord-display" data-testid="chord-display">
          Em
        </div>
        <button type="button" class="logo-button" aria-label="open menu" onClick={() => (menuOpen.value = !menuOpen.value)}>
          <img src="/gfx/quiravo-logo.svg" alt="" />
          <span class="wordmark">[quiravo:free]</span>
          {showBetaTag.value && <span class="beta-tag">beta</span>}
        </button>
        <div class="top-bar-key">key: C</div>
      </div>
      <Row buttons={FUNCTION_BUTTONS} />
      <Row buttons={[...CHORD_PADS, ...RANGE_BUTTONS]} gutterAfter={6} />
      <Row buttons={RIFF_PADS} />
    </div>
  );
}
