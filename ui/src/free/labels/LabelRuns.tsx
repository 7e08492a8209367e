// Label models drawn: each text run a span with its own size, offset, pull and
// stretch; musical signs in the music font. Lines of a pad label stack in a
// centred column with the separator between the first line and the others.

import type { PadLabel, TextRun } from './chordLabels';

export function Run({ run }: { run: TextRun }) {
  const style: Record<string, string> = { fontSize: `${run.size}em` };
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
  return (
    <span class={extra ? `label-line ${extra}` : 'label-line'}>
      {runs.map((run, i) => (
        <Run key={i} run={run} />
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
