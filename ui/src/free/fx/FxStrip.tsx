// One strip of the output FX panel: its name (red while its stage clipped), its
// bypass behaviour, output trim, calibrate button and meter around the
// strip's own controls.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { AUTO_STAGES } from './fxPreset';
import type { FxPanel } from './fxPanel';
import { trimDisplay } from './fxMath';
import { Meter } from './Meter';
import { NumberBox } from './NumberBox';

const HOLD_MS = 300;
const TAP_CAPTURE_MS = 600;
const INTERACTIVE = 'button, input, canvas, .fx-knob, .fx-numbox, select, label';

export type CalibrateKind = 'auto' | 'set' | 'limit' | 'input';

export interface StripProps {
  panel: FxPanel;
  name: string;
  testId: string;
  /** The stage the strip bypasses (none for INPUT). */
  stage: number | null;
  /** The stage whose output trim the strip shows. */
  trimStage?: number;
  trimMin?: number;
  trimMax?: number;
  calibrate?: CalibrateKind;
  meter?: { loudIsGood?: boolean; clipCount: number };
  /** Takes the room its row has beyond what the strips need. */
  roomy?: boolean;
  /** Controls under the output trim, where a calibrate button would be. */
  side?: ComponentChildren;
  children?: ComponentChildren;
}

export function FxStrip(props: StripProps) {
  const { panel, stage } = props;
  const bypassed = stage !== null && panel.bypass.value[stage];
  const clipStage = stage ?? 0;
  const clipping = panel.clipping(clipStage);
  const swallowClick = useRef(false);
  const swallowUp = useRef(false);

  const onPointerDownCapture = (event: PointerEvent) => {
    if (stage === null || !bypassed) return;
    // any press on a bypassed strip only turns it on: its release and click
    // must not reach the control under the pointer either
    event.stopPropagation();
    event.preventDefault();
    swallowClick.current = true;
    swallowUp.current = true;
    panel.setBypass(stage, false);
  };
  const onPointerUpCapture = (event: PointerEvent) => {
    if (!swallowUp.current) return;
    swallowUp.current = false;
    event.stopPropagation();
  };
  const onClickCapture = (event: MouseEvent) => {
    if (!swallowClick.current) return;
    swallowClick.current = false;
    event.stopPropagation();
    event.preventDefault();
  };
  const onClick = (event: MouseEvent) => {
    if (stage === null || bypassed) return;
    if ((event.target as Element).closest?.(INTERACTIVE)) return;
    panel.setBypass(stage, true);
  };

  return (
    <div
      class={`fx-strip${bypassed ? ' bypassed' : ''}${props.roomy ? ' roomy' : ''}`}
      data-testid={props.testId}
      data-bypassed={bypassed ? '1' : '0'}
      onPointerDownCapture={onPointerDownCapture}
      onPointerUpCapture={onPointerUpCapture}
      onPointerCancelCapture={onPointerUpCapture}
      onClickCapture={onClickCapture}
      onClick={onClick}
    >
      <div class="fx-strip-name" data-clip={clipping ? '1' : '0'} style={{ color: clipping ? '#f06e6e' : bypassed ? 'var(--text-secondary)' : 'var(--accent)' }}>
        {props.name}
      </div>
      <div class="fx-strip-body">{props.children}</div>
      {(props.trimStage !== undefined || props.calibrate || props.side) && (
        <div class="fx-strip-side">
          {props.trimStage !== undefined && <TrimBox panel={panel} stage={props.trimStage} min={props.trimMin ?? -24} max={props.trimMax ?? 24} />}
          {props.calibrate && <CalibrateButton panel={panel} kind={props.calibrate} stage={props.trimStage ?? 0} />}
          {props.side}
        </div>
      )}
      {props.meter && stage !== null && (
        <Meter
          level={bypassed ? 0 : (panel.meters.value?.[2 * stage + 1] ?? 0)}
          peakHold={bypassed ? 0 : (panel.meters.value?.[33 + stage] ?? 0)}
          rules={{ clipCount: props.meter.clipCount, clipThreshold: 1, loudIsGood: props.meter.loudIsGood }}
          testId={`${props.testId}-meter`}
        />
      )}
    </div>
  );
}

/** The output trim of a stage, read from the core when drawn. */
function TrimBox(props: { panel: FxPanel; stage: number; min: number; max: number }) {
  const { panel, stage } = props;
  useEffect(() => void panel.readTrim(stage), []);
  return (
    <NumberBox
      value={panel.trims.value[stage]}
      min={props.min}
      max={props.max}
      step={0.5}
      display={trimDisplay}
      disabled={panel.autoEnabled.value[stage] && (AUTO_STAGES as readonly number[]).includes(stage)}
      width={42}
      label={`trim ${stage}`}
      caption="Out"
      testId={`fx-trim-${stage}`}
      onChange={(db) => panel.setTrim(stage, db)}
    />
  );
}

/** "Auto" or "Set": a tap switches the automatic flag or captures briefly, a hold captures while held. */
export function CalibrateButton(props: { panel: FxPanel; kind: CalibrateKind; stage: number }) {
  const { panel, kind, stage } = props;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fired = useRef(false);
  const capturing = useRef(false);
  // a release acts only on a press this button saw
  const pressed = useRef(false);
  const [red, setRed] = useState(false);
  const autoStage = kind === 'auto';
  const autoOn = autoStage && panel.autoEnabled.value[stage];

  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const down = (event: PointerEvent) => {
    if (event.button !== 0) return;
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    pressed.current = true;
    fired.current = false;
    if (kind === 'input') panel.startInputCollect();
    if (kind === 'limit') return;
    timer.current = setTimeout(() => {
      timer.current = null;
      fired.current = true;
      setRed(true);
      if (kind === 'input') return;
      capturing.current = true;
      panel.startCapture(stage);
    }, HOLD_MS);
  };

  const finishInput = () => {
    panel.finishInputCollect();
    setRed(false);
  };

  const up = () => {
    if (!pressed.current) return;
    pressed.current = false;
    if (kind === 'limit') {
      panel.limitSet();
      return;
    }
    if (kind === 'input') {
      if (fired.current) {
        finishInput();
      } else {
        stopTimer();
        setRed(true);
        setTimeout(finishInput, HOLD_MS);
      }
      return;
    }
    if (!fired.current) {
      stopTimer();
      if (autoStage) {
        panel.setAutoEnabled(stage, !panel.autoEnabled.value[stage]);
      } else {
        panel.startCapture(stage);
        setRed(true);
        setTimeout(() => {
          panel.stopCapture(stage);
          setRed(false);
        }, TAP_CAPTURE_MS);
      }
      return;
    }
    capturing.current = false;
    setRed(false);
    panel.stopCapture(stage);
    if (panel.autoEnabled.value[stage]) panel.setAutoEnabled(stage, false);
  };

  const cancel = () => {
    if (!pressed.current) return;
    stopTimer();
    if (kind === 'input') {
      up();
      return;
    }
    pressed.current = false;
    if (capturing.current) panel.cancelCapture(stage);
    capturing.current = false;
    setRed(false);
  };

  const title = autoStage ? 'tap to toggle auto-gain on/off; hold to calibrate manually' : 'tap or hold to calibrate';
  return (
    <button
      type="button"
      class={`fx-calibrate${red ? ' capturing' : ''}${autoOn ? ' auto-on' : ''}`}
      data-testid={`fx-calibrate-${kind}-${stage}`}
      title={kind === 'input' ? 'optimise input level' : kind === 'limit' ? 'peak set' : title}
      onPointerDown={down}
      onPointerUp={up}
      onPointerCancel={cancel}
    >
      {autoStage ? 'Auto' : 'Set'}
    </button>
  );
}
