// Label models drawn: each text run a span with its own size, offset, pull and
// stretch; musical signs in the music font. Lines of a pad label stack in a
// centred column with the separator between the first line and the others.

import type { PadLabel, TextRun } from './chordLabels';

/** A run inside a line drawn at `lineSize` (so that a line of small runs is a small line). */
export function Run({ run, lineSize = 1 }: { run: TextRun; lineSize?: number }) {
  const style: Record<string, string> = { fontSize: `${run.size / lineSize}em` };
  if (run.raise !== 0) style.top = `${-run.raise}em`;
  if (run.pullLeft !== 0) style.marginLeft = `${-run.pullLeft}em`;
  if (run.stretchX !== 1) style.transform = `scaleX(${run.stretchX})`;
  return (
    <span class={run.sign ? 'run sign' : 'run'} style={style}>
      {run.text}
    </span>
  );
}

export function LabelRuns({ runs, class: extra }: { runs: readonly TextRun[]; class?: string }) {
  // the line's own height follows its largest run, not the label's size
  const lineSize = runs.length > 0 ? Math.max(...runs.map((run) => run.size)) : 1;
  return (
    <span class={extra ? `label-line ${extra}` : 'label-line'} style={lineSize !== 1 ? { fontSize: `${lineSize}em` } : undefined}>
      {runs.map((run, i) => (
        <Run key={i} run={run} lineSize={lineSize} />
      ))}
    </span>
  );
}

export function PadLabelView({ label }: { label: PadLabel }) {
  return (
    <span class="pad-label" style={{ lineHeight: String(label.lineHeight) }}>
      <LabelRuns runs={label.first} class="label-first" />
      {label.separator && <LabelRuns runs={[label.separator]} class="label-separator" />}
      {label.lines.map((line, i) => (
        <LabelRuns key={i} runs={line} />
      ))}
    </span>
  );
}
