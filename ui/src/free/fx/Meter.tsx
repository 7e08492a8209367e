// A strip's meter: the level bar with its colours and clip lamp, and where
// given, the gain reduction from the top and the upward lift from the bottom.

import { useRef } from 'preact/hooks';
import { MeterState, reductionBar, type MeterRules } from './meterState';

export interface MeterProps {
  level: number;
  peakHold: number;
  rules: MeterRules;
  /** Gain reduction in dB (0 or negative). */
  reduction?: number;
  /** Upward lift in dB. */
  lift?: number;
  label?: string;
  testId?: string;
  now?: () => number;
}

export function Meter(props: MeterProps) {
  const now = (props.now ?? Date.now)();
  const state = useRef<MeterState | null>(null);
  if (!state.current) state.current = new MeterState(props.rules, now);
  state.current.take(props.level, props.peakHold, now);
  const pct = Math.min(100, Math.max(0, props.level * 100));
  const colour = state.current.colour(props.level, now);
  const gr = props.reduction === undefined ? null : reductionBar(props.reduction);
  const lift = props.lift !== undefined && props.lift > 0.1 ? Math.min(1, props.lift / 12) : 0;
  return (
    <div class="fx-meter-wrap">
      <div class="fx-meter" data-testid={props.testId} data-clip={state.current.clipLit(now) ? '1' : '0'}>
        <div class="fx-meter-level" style={{ height: `${pct}%`, background: colour }} />
        {lift > 0 && <div class="fx-meter-lift" style={{ height: `${lift * 100}%` }} />}
        {gr && <div class="fx-meter-gr" style={{ height: `${gr.share * 100}%`, background: gr.colour }} />}
      </div>
      {props.label && <span class="fx-meter-label">{props.label}</span>}
    </div>
  );
}
