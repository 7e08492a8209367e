// Page error capture: console warnings and errors, uncaught errors and unhandled
// rejections become time-stamped lines that reach the core in batches.
//
// Repeats of one line within the repeat window are only counted and later summed
// up in one line; a batch holds a bounded number of lines and says how many more
// were dropped. The capture never throws into the code that logged.


export const REPEAT_WINDOW_MS = 5000;
export const FLUSH_DELAY_MS = 1000;
export const MAX_BATCH_LINES = 100;
export const MAX_MESSAGE_CHARS = 2000;

export type CaptureLevel = 'ERROR' | 'WARN' | 'UNCAUGHT' | 'REJECTION';

/** Sent with the first batch of a page's life. */
export interface FrontendLogSession {
  ts: string;
  userAgent: string;
}

export type BatchSender = (lines: string[], session: FrontendLogSession | null) => Promise<unknown>;

export interface CaptureConsole {
  error: (...args: unknown[]) => void;
  warn: (...args: unknown[]) => void;
}

export interface CaptureOptions {
  target: EventTarget;
  console: CaptureConsole;
  userAgent: string;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  send: BatchSender;
}

interface RepeatEntry {
  last: number;
  repeats: number;
  text: string;
}

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error || Object.prototype.toString.call(value) === '[object Error]';
}

/** One logged value as message text. */
export function renderValue(value: unknown): string {
  if (isErrorObject(value)) {
    const head = `${value.name}: ${value.message}`;
    const stack = typeof value.stack === 'string' ? value.stack : '';
    if (!stack) return head;
    return stack.startsWith(head) ? head + stack.slice(head.length) : `${head}\n${stack}`;
  }
  if (typeof value === 'string') return value;
  if (value === undefined) return 'undefined';
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // a cycle or a BigInt: fall through to the plain conversion
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/**
 * Cuts a message to the limit, saying how much was cut. The cut never falls
 * inside a surrogate pair: half a pair would reach the core as a lone
 * surrogate, so a pair across the limit goes whole into the cut part.
 */
export function cutMessage(message: string): string {
  if (message.length <= MAX_MESSAGE_CHARS) return message;
  let keep = MAX_MESSAGE_CHARS;
  if (isHighSurrogate(message.charCodeAt(keep - 1)) && isLowSurrogate(message.charCodeAt(keep))) keep -= 1;
  const cut = message.length - keep;
  return `${message.slice(0, keep)}\u2026 [${cut} more chars]`;
}

function stamp(ms: number): string {
  return new Date(ms).toISOString();
}

export class ErrorCapture {
  private pending: string[] = [];
  private dropped = 0;
  private flushScheduled = false;
  private firstBatchSent = false;
  private busy = false;
  private readonly repeats = new Map<string, RepeatEntry>();

  constructor(private readonly options: CaptureOptions) {}

  /**
   * Records one entry; a call made while another is being recorded is ignored.
   * The message may be given as a function so that rendering it (which can run
   * page code such as toJSON) happens under the same guard.
   */
  record(level: CaptureLevel, message: string | (() => string)): void {
    if (this.busy) return;
    this.busy = true;
    try {
      this.recordUnguarded(level, typeof message === 'function' ? message() : message);
    } catch {
      // the capture must never fail the code that logged
    } finally {
      this.busy = false;
    }
  }

  private recordUnguarded(level: CaptureLevel, message: string): void {
    const key = `${level} ${cutMessage(message)}`;
    const now = this.options.now();
    const entry = this.repeats.get(key);
    if (entry && now - entry.last < REPEAT_WINDOW_MS) {
      entry.repeats += 1;
      entry.last = now;
    } else {
      if (entry && entry.repeats > 0) this.addLine(this.summary(entry));
      this.repeats.set(key, { last: now, repeats: 0, text: key });
      this.addLine(`${stamp(now)} ${key}`);
    }
    this.scheduleFlush();
  }

  private summary(entry: RepeatEntry): string {
    return `${stamp(entry.last)} ${entry.text} (repeated ${entry.repeats} more times)`;
  }

  private addLine(line: string): void {
    if (this.pending.length >= MAX_BATCH_LINES) {
      this.dropped += 1;
      return;
    }
    this.pending.push(line);
  }

  private scheduleFlush(): void {
    if (this.flushScheduled) return;
    this.flushScheduled = true;
    this.options.setTimer(() => this.flush(), FLUSH_DELAY_MS);
  }

  /** Sends what is pending (also on page hide) and closes repeat windows that ran out. */
  flush(): void {
    this.flushScheduled = false;
    const now = this.options.now();
    for (const [key, entry] of this.repeats) {
      if (now - entry.last < REPEAT_WINDOW_MS) continue;
      this.repeats.delete(key);
      if (entry.repeats > 0) this.addLine(this.summary(entry));
    }
    if (this.dropped > 0) {
      // the overflow note is the one line allowed past the batch limit
      this.pending.push(`${stamp(now)} (dropped ${this.dropped} more lines in this batch)`);
      this.dropped = 0;
    }
    if (this.repeats.size > 0) this.scheduleFlush();
    if (this.pending.length === 0) return;
    const lines = this.pending;
    this.pending = [];
    const session = this.firstBatchSent ? null : { ts: stamp(now), userAgent: this.options.userAgent };
    this.firstBatchSent = true;
    let sending: Promise<unknown>;
    try {
      sending = this.options.send(lines, session);
    } catch (err) {
      sending = Promise.reject(err);
    }
    sending.catch(() => {
      // a lost batch is not reported: reporting it would only feed the capture
    });
  }
}

function errorEventMessage(event: Event): string {
  const e = event as ErrorEvent;
  let message: string;
  if (isErrorObject(e.error)) message = renderValue(e.error);
  else if (e.message) message = e.message;
  else message = 'unknown error';
  if (e.filename) message += ` (${e.filename}:${e.lineno}:${e.colno})`;
  return message;
}

/** Wraps the console and listens for uncaught failures; answers the capture. */
export function installCapture(options: CaptureOptions): ErrorCapture {
  const capture = new ErrorCapture(options);
  const con = options.console;
  const wrap = (level: CaptureLevel, original: (...args: unknown[]) => void) =>
    function captured(...args: unknown[]): void {
      capture.record(level, () => args.map(renderValue).join(' '));
      original.apply(con, args);
    };
  con.error = wrap('ERROR', con.error);
  con.warn = wrap('WARN', con.warn);
  options.target.addEventListener('error', (event) => capture.record('UNCAUGHT', () => errorEventMessage(event)));
  options.target.addEventListener('unhandledrejection', (event) =>
    capture.record('REJECTION', () => renderValue((event as PromiseRejectionEvent).reason)),
  );
  options.target.addEventListener('pagehide', () => capture.flush());
  return capture;
}
