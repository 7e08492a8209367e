// The bug report: reference codes from the random source, the phases of a send,
// what goes to the core, the dialog's elements and keys, and copying the code.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { BugReport, copyReference, referenceFromBytes, REFERENCE_ALPHABET } from '../../src/free/bugReport/bugReport';
import { BugReportDialog } from '../../src/free/bugReport/BugReportDialog';
import { SUPPORT_ADDRESS } from '../../src/free/bugReport/supportAddress';
import { installEscapeCloser } from '../../src/free/components/escapeCloser';
import { modalDepth } from '../../src/free/components/pageLayers';
import type { Invoke } from '../../src/generated/commands';

beforeAll(() => installEscapeCloser(window));
afterEach(() => {
  act(() => cleanup());
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** A call function whose answers the test gives, one by one. */
function heldInvoke() {
  const calls: Array<[string, unknown]> = [];
  const answers: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const invoke = ((command: string, args: unknown) => {
    calls.push([command, args]);
    return new Promise((resolve, reject) => answers.push({ resolve, reject }));
  }) as unknown as Invoke;
  return { invoke, calls, answers };
}

describe('reference codes', () => {
  it('picks each character by the byte modulo 32', () => {
    expect(referenceFromBytes([0, 31, 32, 8, 14, 255])).toBe('QV-A9AJQ9');
  });

  it('uses no letter or digit that reads as another', () => {
    expect(REFERENCE_ALPHABET).toHaveLength(32);
    expect(REFERENCE_ALPHABET).not.toMatch(/[IO01]/);
  });

  it('draws six bytes from the platform random source, anew at every opening', () => {
    const random = vi.spyOn(globalThis.crypto, 'getRandomValues');
    const report = new BugReport({ invoke: () => null });
    report.openDialog();
    const first = report.ref.value;
    report.openDialog();
    expect(random).toHaveBeenCalledTimes(2);
    expect((random.mock.calls[0][0] as Uint8Array).length).toBe(6);
    expect(first).toMatch(/^QV-[A-HJ-NP-Z2-9]{6}$/);
    expect(report.ref.value).not.toBe(first);
  });
});

describe('sending', () => {
  it('opening empties the form and switches logs on', () => {
    const report = new BugReport({ invoke: () => null, random: (b) => b.fill(0) });
    report.message.value = 'old';
    report.replyEmail.value = 'a@b';
    report.sendLogs.value = false;
    report.phase.value = 'failed';
    report.openDialog();
    expect([report.open.value, report.ref.value, report.message.value, report.replyEmail.value, report.sendLogs.value, report.phase.value]).toEqual([
      true,
      'QV-AAAAAA',
      '',
      '',
      true,
      'edit',
    ]);
  });

  it.each([
    ['an empty address goes as null', 'it froze', '', null],
    ['an address of blanks goes as null', 'it froze', '   ', null],
    ['the address is trimmed', '  it froze  ', ' me@example.org ', 'me@example.org'],
  ])('%s; the message goes as typed', async (_, message, email, expected) => {
    const { invoke, calls, answers } = heldInvoke();
    const report = new BugReport({ invoke: () => invoke, random: (b) => b.fill(2) });
    report.openDialog();
    report.message.value = message;
    report.replyEmail.value = email;
    report.sendLogs.value = false;
    const sending = report.send();
    expect(report.phase.value).toBe('sending');
    answers[0].resolve(null);
    await sending;
    expect(calls).toEqual([['bug_report_send', { reference: 'QV-CCCCCC', message, sendLogs: false, replyEmail: expected }]]);
    expect(report.phase.value).toBe('sent');
  });

  it('a blank message cannot be sent, nor a second send while one runs', async () => {
    const { invoke, calls, answers } = heldInvoke();
    const report = new BugReport({ invoke: () => invoke });
    report.openDialog();
    report.message.value = ' \n\t ';
    expect(report.canSend.value).toBe(false);
    await report.send();
    expect(calls).toEqual([]);
    report.message.value = 'x';
    const first = report.send();
    void report.send();
    expect(calls).toHaveLength(1);
    report.close();
    expect(report.open.value).toBe(true);
    answers[0].resolve(null);
    await first;
  });

  it('a failure keeps the form for another try; no shell counts as a failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { invoke, calls, answers } = heldInvoke();
    let shell: Invoke | null = null;
    const report = new BugReport({ invoke: () => shell });
    report.openDialog();
    report.message.value = 'it froze';
    report.replyEmail.value = 'me@example.org';
    await report.send();
    expect(report.phase.value).toBe('failed');
    shell = invoke;
    const again = report.send();
    answers[0].reject('upload refused: 503');
    await again;
    expect(report.phase.value).toBe('failed');
    expect([report.message.value, report.replyEmail.value, calls.length]).toEqual(['it froze', 'me@example.org', 1]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[bug-report] send failed', '[bug-report] send failed']);
    expect(warn.mock.calls[1][1]).toBe('upload refused: 503');
    report.close();
    expect(report.open.value).toBe(false);
  });
});

describe('copying the reference', () => {
  it('answers false and warns when the clipboard refuses', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await copyReference('QV-AAAAAA', { writeText: () => Promise.reject(new Error('denied')) })).toBe(false);
    expect(warn).toHaveBeenCalledWith('[bug-report] copy failed', expect.any(Error));
    const written: string[] = [];
    expect(await copyReference('QV-AAAAAA', { writeText: async (t) => void written.push(t) })).toBe(true);
    expect(written).toEqual(['QV-AAAAAA']);
  });
});

describe('the dialog', () => {
  function draw(invoke: Invoke | null) {
    const report = new BugReport({ invoke: () => invoke, random: (b) => b.fill(3) });
    render(<BugReportDialog report={report} />);
    act(() => report.openDialog());
    return report;
  }

  it('shows its elements, focuses the message and keeps keys from the page', () => {
    const report = draw(null);
    expect(document.activeElement).toBe(screen.getByTestId('bug-report-message'));
    expect(screen.getByTestId('bug-report-ref').textContent).toBe('ref: QV-DDDDDD');
    expect((screen.getByTestId('bug-report-logs') as HTMLInputElement).checked).toBe(true);
    expect((screen.getByTestId('bug-report-send') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('bug-report-screenshots').textContent).toBe(`to send screenshots, email them to ${SUPPORT_ADDRESS} with the ref as the subject.`);
    expect(modalDepth.value).toBe(1);
    const reached = vi.fn();
    window.addEventListener('keydown', reached);
    fireEvent.keyDown(screen.getByTestId('bug-report-message'), { key: 'a', code: 'KeyA' });
    window.removeEventListener('keydown', reached);
    expect(reached).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(report.open.value).toBe(false);
  });

  it('shows the failure line, then after a good send the sent line and a close button', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { invoke, answers } = heldInvoke();
    const report = draw(invoke);
    fireEvent.input(screen.getByTestId('bug-report-message'), { target: { value: 'no sound' } });
    fireEvent.click(screen.getByTestId('bug-report-send'));
    expect(screen.getByTestId('bug-report-send').textContent).toBe('sending…');
    expect((screen.getByTestId('bug-report-x') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('bug-report-message') as HTMLTextAreaElement).disabled).toBe(true);
    await act(async () => answers[0].reject('offline'));
    expect(screen.getByTestId('bug-report-failed').textContent).toBe(`couldn't send — email ${SUPPORT_ADDRESS} with ref QV-DDDDDD`);
    fireEvent.click(screen.getByTestId('bug-report-send'));
    await act(async () => answers[1].resolve(null));
    expect(screen.getByTestId('bug-report-sent').textContent).toBe('sent — ref QV-DDDDDD');
    expect(screen.queryByTestId('bug-report-message')).toBeNull();
    fireEvent.click(screen.getByTestId('bug-report-close'));
    expect(report.open.value).toBe(false);
  });

  it('the reference button shows "copied" for a second', async () => {
    // only the label's timer: the renderer's own scheduling stays real
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    draw(null);
    fireEvent.click(screen.getByTestId('bug-report-ref'));
    // the clipboard's answer comes a few promise steps later
    await act(async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    expect([written, screen.getByTestId('bug-report-ref').textContent]).toEqual([['QV-DDDDDD'], 'copied']);
    await act(async () => {
      vi.advanceTimersByTime(999);
    });
    expect(screen.getByTestId('bug-report-ref').textContent).toBe('copied');
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.getByTestId('bug-report-ref').textContent).toBe('ref: QV-DDDDDD');
  });
});
