// A number box of the output FX panel: the knob's drag, Alt reset and creation
// push, and a double click that turns it into a text field.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { pushEscapeCloser } from '../components/escapeCloser';
import { clamp, numberBoxDisplay } from './fxMath';
import { useCreationValue } from './Knob';
import { useCreationPush, useValueDrag } from './valueDrag';

export interface NumberBoxProps {
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  display?: (value: number) => string;
  disabled?: boolean;
  /** Width in pixels. */
  width?: number;
  resetValue?: number;
  /** What the box sets, for screen readers. */
  label?: string;
  /** What the box sets, shown beside it. */
  caption?: string;
  testId?: string;
  onChange: (value: number) => void;
  onCreate?: () => void;
  onCommandClick?: () => void;
}

/** The typed text as a value: a text that is no number keeps the old one. */
export function typedValue(text: string, old: number, min: number, max: number): number {
  const n = Number(text.trim().replace(',', '.').replace('−', '-'));
  return text.trim() !== '' && Number.isFinite(n) ? clamp(n, min, max) : old;
}

/** A number box with its caption beside it. */
export function NumberBox(props: NumberBoxProps) {
  if (props.caption === undefined) return <NumberBoxField {...props} />;
  return (
    <span class="fx-numbox-field">
      <span class="fx-numbox-label" aria-hidden="true">
        {props.caption}
      </span>
      <NumberBoxField {...props} />
    </span>
  );
}

function NumberBoxField(props: NumberBoxProps) {
  const created = useCreationValue(props.value);
  const [editing, setEditing] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useCreationPush(props.onCreate);
  const drag = useValueDrag({
    value: props.value,
    min: props.min,
    max: props.max,
    reset: props.resetValue ?? created,
    disabled: props.disabled || editing,
    onChange: props.onChange,
    onCommandClick: props.onCommandClick,
  });

  // a layout effect, so that the closer is gone with the field, not a paint later
  useLayoutEffect(() => {
    if (!editing) return undefined;
    field.current?.focus();
    field.current?.select();
    // Escape drops the edit and leaves the panel open
    return pushEscapeCloser(() => setEditing(false));
  }, [editing]);

  const commit = () => {
    if (!editing) return;
    setEditing(false);
    const next = typedValue(field.current?.value ?? '', props.value, props.min, props.max);
    if (next !== props.value) props.onChange(next);
  };

  const text = props.display ? props.display(props.value) : numberBoxDisplay(props.value, props.step, props.unit);
  // at least this wide; a text drawn wider widens the box rather than wrap
  const style = { minWidth: `${props.width ?? 46}px` };
  if (editing) {
    return (
      <input
        ref={field}
        class="fx-numbox fx-numbox-edit"
        style={style}
        type="text"
        defaultValue={String(Math.round(props.value * 100) / 100)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') commit();
        }}
        onKeyUp={(e) => e.stopPropagation()}
        onBlur={commit}
      />
    );
  }
  return (
    <div
      class={`fx-numbox${props.disabled ? ' disabled' : ''}`}
      style={style}
      data-testid={props.testId}
      data-value={String(props.value)}
      aria-label={props.label}
      aria-disabled={props.disabled}
      onDblClick={() => !props.disabled && setEditing(true)}
      {...drag}
    >
      {text}
    </div>
  );
}
