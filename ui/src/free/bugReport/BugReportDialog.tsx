// The bug-report dialog: message, reply address, "include logs", the reference
// code to quote, and the send, drawn above everything else.

import { useEffect, useRef, useState } from 'preact/hooks';
import { keepKeysInside, useDialogLayer, useModal } from '../components/useModal';
import './bugReport.css';
import { COPIED_MS, copyReference, type BugReport } from './bugReport';
import { SUPPORT_ADDRESS } from './supportAddress';

function ScreenshotHint() {
  return (
    <div class="bug-report-hint" data-testid="bug-report-screenshots">
      to send screenshots, email them to {SUPPORT_ADDRESS} with the ref as the subject.
    </div>
  );
}

function ReferenceButton(props: { code: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current !== null && clearTimeout(timer.current)), []);
  const copy = async () => {
    if (!(await copyReference(props.code))) return;
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" class="bug-report-ref" data-testid="bug-report-ref" onClick={() => void copy()}>
      {copied ? 'copied' : `ref: ${props.code}`}
    </button>
  );
}

function OpenDialog(props: { report: BugReport }) {
  const { report } = props;
  const phase = report.phase.value;
  const sending = phase === 'sending';
  const message = useRef<HTMLTextAreaElement>(null);
  useModal();
  const zIndex = useDialogLayer('bugReport', () => report.close());
  useEffect(() => message.current?.focus(), []);

  return (
    <div class="modal-layer bug-report-layer" style={{ zIndex }} role="dialog" aria-modal="true" aria-label="bug report" onKeyDown={keepKeysInside} onKeyUp={keepKeysInside}>
      <div class="bug-report panel">
        <div class="bug-report-head">
          <span class="bug-report-title">BUG REPORT</span>
          <button type="button" class="bug-report-x" data-testid="bug-report-x" aria-label="close bug report" disabled={sending} onClick={() => report.close()}>
            ×
          </button>
        </div>
        {phase === 'sent' ? (
          <>
            <div class="bug-report-sent" data-testid="bug-report-sent">
              sent — ref {report.ref.value}
            </div>
            <ScreenshotHint />
            <button type="button" class="bug-report-button" data-testid="bug-report-close" onClick={() => report.close()}>
              close
            </button>
          </>
        ) : (
          <>
            <textarea
              ref={message}
              class="bug-report-message"
              data-testid="bug-report-message"
              placeholder="what happened?"
              rows={4}
              disabled={sending}
              value={report.message.value}
              onInput={(e) => (report.message.value = (e.currentTarget as HTMLTextAreaElement).value)}
            />
            <input
              type="email"
              class="bug-report-email"
              data-testid="bug-report-email"
              placeholder="your email (for a reply)"
              disabled={sending}
              value={report.replyEmail.value}
              onInput={(e) => (report.replyEmail.value = (e.currentTarget as HTMLInputElement).value)}
            />
            {phase === 'failed' && (
              <div class="bug-report-failed" data-testid="bug-report-failed">
                couldn't send — email {SUPPORT_ADDRESS} with ref {report.ref.value}
              </div>
            )}
            <div class="bug-report-row">
              <ReferenceButton code={report.ref.value} />
              <label class="bug-report-logs">
                <input
                  type="checkbox"
                  data-testid="bug-report-logs"
                  checked={report.sendLogs.value}
                  onChange={(e) => (report.sendLogs.value = (e.currentTarget as HTMLInputElement).checked)}
                />
                include logs
              </label>
              <button
                type="button"
                class={`bug-report-button${report.canSend.value ? '' : ' unusable'}`}
                data-testid="bug-report-send"
                disabled={!report.canSend.value}
                onClick={() => void report.send()}
              >
                {sending ? 'sending…' : 'send'}
              </button>
            </div>
            <ScreenshotHint />
          </>
        )}
      </div>
    </div>
  );
}

export function BugReportDialog(props: { report: BugReport }) {
  return props.report.open.value ? <OpenDialog report={props.report} /> : null;
}
