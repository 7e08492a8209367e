// The headless driver (quiravo-dev ipc) as the page's tests use it: a whole
// script run to its end, or a live session that stands in for the shell, so
// that the page's own modules call the real core and hear its events.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';

export type Line = { ok?: unknown; err?: string; event?: string; payload?: unknown };

// A sanitizer build of the driver reads its suppressions and options from
// these; the rest of the test's environment stays out of the driver's.
const SANITIZER_OPTIONS = ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS'];

/** The driver's environment: `home` as its home, the sanitizers' options passed on. */
export function driverEnv(home: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH ?? '',
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.data'),
  };
  for (const name of SANITIZER_OPTIONS) if (process.env[name] !== undefined) env[name] = process.env[name];
  return env;
}

// The first lines of an AddressSanitizer, LeakSanitizer, UBSan and
// ThreadSanitizer report.
const SANITIZER_MARKS = ['ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:', 'WARNING: ThreadSanitizer'];

/** The sanitizer reports in a run's standard error, from the line of the first on; '' when none. */
export function sanitizerReport(stderr: string): string {
  const found = SANITIZER_MARKS.map((mark) => stderr.indexOf(mark)).filter((at) => at >= 0);
  if (found.length === 0) return '';
  const first = Math.min(...found);
  return stderr.slice(stderr.lastIndexOf('\n', first) + 1, first + 20_000);
}

// A sanitizer build on busy cores takes many seconds to quit: its threads are
// joined at a crawl, then LeakSanitizer walks the heap.
const EXIT_LIMIT_MS = 60_000;

/** The child's exit status once its output has closed; made at the spawn, so no ending is missed. */
export function closing(child: ChildProcessWithoutNullStreams): Promise<number | null> {
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => resolve(code));
  });
}

/**
 * Waits for a driver to exit (`closed`, from closing()), at most `ms`, then
 * kills it; fails the test unless it exited by itself with status 0 and left
 * no sanitizer report on its standard error (`stderr()`, read once it has
 * ended). Answers its status.
 */
export async function expectCleanExit(
  child: ChildProcessWithoutNullStreams,
  closed: Promise<number | null>,
  stderr: () => string,
  ms = EXIT_LIMIT_MS,
): Promise<number | null> {
  let killed = false;
  const killer = setTimeout(() => {
    killed = true;
    child.kill('SIGKILL');
  }, ms);
  const status = await closed.finally(() => clearTimeout(killer));
  const text = stderr();
  expect(killed, `the driver did not exit within ${ms} ms; killed\n${text.slice(-4000)}`).toBe(false);
  expect(sanitizerReport(text), 'the driver left a sanitizer report').toBe('');
  expect(status, text.slice(-4000)).toBe(0);
  return status;
}

function parseLines(text: string): Line[] {
  return text
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l) as Line);
}

/**
 * Runs the driver with `args` in `home`, feeding it `calls` one a line, to its
 * end; fails unless it exits with status 0. Answers its answer lines (events
 * left out).
 */
// Asynchronous, so the test worker keeps answering the runner while a long
// script runs (a blocked worker misses the runner's calls on a busy machine).
async function runToEnd(driver: string, args: readonly string[], home: string, calls: readonly object[]): Promise<Line[]> {
  const input = calls.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const child = spawn(driver, args, { env: driverEnv(home), stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d: string) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d: string) => (stderr += d));
  const closed = closing(child);
  child.stdin.end(input);
  // The whole script runs before the driver exits.
  await expectCleanExit(child, closed, () => stderr, 120_000 + EXIT_LIMIT_MS);
  return parseLines(stdout).filter((l) => !('event' in l));
}

/** Feeds `calls` to a driver over `library` and answers its answer lines (events left out). */
export function runDriver(driver: string, library: string, home: string, calls: readonly object[]): Promise<Line[]> {
  return runToEnd(driver, ['ipc', '--library', library], home, calls);
}

/**
 * An offline render (quiravo-dev render) of `seconds` of the core's output
 * over `library`, the calls applied at their rendered times ("at_ms"; a call
 * without one right after the one before): interleaved stereo samples at
 * 48 kHz, the same from run to run however busy the machine is. The answer
 * lines come back too.
 */
export async function renderDriver(
  driver: string,
  library: string,
  home: string,
  calls: readonly object[],
  seconds: number,
): Promise<{ samples: Float32Array; answers: Line[] }> {
  const out = join(home, 'render.wav');
  mkdirSync(home, { recursive: true });
  const answers = await runToEnd(driver, ['render', out, '--seconds', String(seconds), '--library', library], home, calls);
  // a 32-bit float WAV with a 44-byte header
  const bytes = readFileSync(out);
  const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
  return { samples, answers };
}

type Listener = (event: { event: string; payload: unknown }) => void;

/**
 * A driver kept running: commands answer in call order, events reach the
 * listeners as they are printed. `installShell` puts it where the page looks
 * for the application's shell.
 */
export class CoreSession {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly closed: Promise<number | null>;
  private readonly waiting: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  private readonly listeners = new Map<string, Set<Listener>>();
  private buffer = '';
  stderr = '';

  constructor(driver: string, library: string, home: string) {
    this.child = spawn(driver, ['ipc', '--library', library], { env: driverEnv(home), stdio: ['pipe', 'pipe', 'pipe'] });
    this.closed = closing(this.child);
    this.child.stderr.setEncoding('utf8').on('data', (d: string) => (this.stderr += d));
    this.child.stdout.setEncoding('utf8').on('data', (d: string) => {
      this.buffer += d;
      for (let nl = this.buffer.indexOf('\n'); nl >= 0; nl = this.buffer.indexOf('\n')) {
        const text = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        if (text.trim() !== '') this.take(JSON.parse(text) as Line);
      }
    });
  }

  private take(line: Line): void {
    if (line.event !== undefined) {
      for (const listener of this.listeners.get(line.event) ?? []) listener({ event: line.event, payload: line.payload });
      return;
    }
    const next = this.waiting.shift();
    if (!next) return;
    if ('err' in line) next.reject(line.err);
    else next.resolve(line.ok);
  }

  /** One command; its answer, or a rejection with the core's error text. */
  call(cmd: string, args: object = {}): Promise<unknown> {
    // A page timer (a press's bar timer, say) may fire after the test closed
    // the session: a write to the ended input would be an uncaught error.
    if (this.ended()) return Promise.reject(new Error(`${cmd}: the driver session has ended`));
    const answer = new Promise<unknown>((resolve, reject) => this.waiting.push({ resolve, reject }));
    this.child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    return answer;
  }

  /** A line that gets no answer (a wait, a page event). */
  send(line: object): void {
    if (this.ended()) return;
    this.child.stdin.write(JSON.stringify(line) + '\n');
  }

  private ended(): boolean {
    return this.child.stdin.writableEnded || this.child.stdin.destroyed;
  }

  listen(name: string, listener: Listener): () => void {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(listener);
    return () => this.listeners.get(name)?.delete(listener);
  }

  /** The next payload of event `name`, within `ms`. */
  nextEvent(name: string, ms: number): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`no "${name}" within ${ms} ms`));
      }, ms);
      const stop = this.listen(name, ({ payload }) => {
        clearTimeout(timer);
        stop();
        resolve(payload);
      });
    });
  }

  /** Makes this session the shell the page finds on `scope`. */
  installShell(scope: object): void {
    (scope as Record<string, unknown>).__QUIRAVO__ = {
      invoke: (command: string, args: object) => this.call(command, args),
      event: {
        listen: (name: string, handler: Listener) => Promise.resolve(this.listen(name, handler)),
        emit: (name: string, payload: unknown) => {
          this.send({ emit: name, payload });
          return Promise.resolve(null);
        },
      },
    };
  }

  /**
   * Ends the input and waits for the driver to exit, failing the test unless
   * it exits cleanly (see expectCleanExit); answers its status.
   */
  close(): Promise<number | null> {
    this.child.stdin.end();
    return expectCleanExit(this.child, this.closed, () => this.stderr);
  }
}
