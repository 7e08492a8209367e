// A knob of the output FX panel: a 270° ring from the lower left, filled to the
// value (from the top for a centred knob, to the end for a reversed one), the
// value inside and the label below.

import { useRef } from 'preact/hooks';
import { knobDisplay } from './fxMath';
import { useCreationPush, useValueDrag } from './valueDrag';

export interface KnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  display?: (value: number) => string;
  hideValue?: boolean;
  centred?: boolean;
  reversed?: boolean;
  /** Outer size in pixels. */
  size?: number;
  colour?: string;
  /** Where Alt returns it; else the value it was created with. */
  defaultValue?: number;
  testId?: string;
  onChange: (value: number) => void;
  /** The first push when the knob is created. */
  onCreate?: () => void;
  onCommandClick?: () => void;
}

const START_DEG = 225;
const SWEEP_DEG = 270;

function point(cx: number, r: number, t: number): [number, number] {
  const a = ((START_DEG - SWEEP_DEG * t) * Math.PI) / 180;
  return [cx + r * Math.cos(a), cx - r * Math.sin(a)];
}

/** The SVG path of the ring between two shares of the sweep. */
export function ringPath(cx: number, r: number, from: number, to: number): string {
  const [a, b] = from <= to ? [from, to] : [to, from];
  if (b - a < 1e-4) return '';
  const [x0, y0] = point(cx, r, a);
  const [x1, y1] = point(cx, r, b);
  const large = (b - a) * SWEEP_DEG > 180 ? 1 : 0;
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

/** The filled share of the ring for a value. */
export function knobFill(value: number, min: number, max: number, centred = false, reversed = false): [number, number] {
  const t = max > min ? Math.min(1, Math.max(0, (value - min) / (max - min))) : 0;
  if (centred) return [0.5, t];
  if (reversed) return [t, 1];
  return [0, t];
}

export function Knob(props: KnobProps) {
  const size = props.size ?? 30;
  const created = useCreationValue(props.value);
  useCreationPush(props.onCreate);
  const drag = useValueDrag({
    value: props.value,
    min: props.min,
    max: props.max,
    reset: props.defaultValue ?? created,
    onChange: props.onChange,
    onCommandClick: props.onCommandClick,
  });
  const r = size / 2 - 3;
  const c = size / 2;
  const [from, to] = knobFill(props.value, props.min, props.max, props.centred, props.reversed);
  const text = props.display ? props.display(props.value) : knobDisplay(props.value, props.step, props.unit);
  return (
    <div class="fx-knob" data-testid={props.testId} data-value={String(props.value)} aria-label={props.label} role="slider" aria-valuenow={props.value}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} {...drag}>
        <path d={ringPath(c, r, 0, 1)} class="fx-knob-track" />
        <path d={ringPath(c, r, from, to)} class="fx-knob-fill" style={{ stroke: props.colour ?? 'var(--accent)' }} />
        {!props.hideValue && (
          <text x={c} y={c + 3} class="fx-knob-value" text-anchor="middle">
            {text}
          </text>
        )}
      </svg>
      <span class="fx-knob-label">{props.label}</span>
    </div>
  );
}

/** The value a control had when it was created. */
export function useCreationValue(value: number): number {
  const first = useRef<number | null>(null);
  if (first.current === null) first.current = value;
  return first.current;
}
