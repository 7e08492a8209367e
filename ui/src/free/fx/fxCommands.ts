// The output FX panel's one path to the core. Every effects command is called
// by its short name; the wrapper adds "fx_". Outside the shell (no call
// function) nothing is sent and reads answer nothing.

export type RawInvoke = (command: string, args: object) => Promise<unknown>;

/** A read that failed or was not sent. */
export const NO_ANSWER = Symbol('no answer');
export type Answer<T> = T | typeof NO_ANSWER;

export class FxCommands {
  private readonly unanswered = new Set<Promise<void>>();

  constructor(private readonly invoke: () => RawInvoke | null) {}

  get connected(): boolean {
    return this.invoke() !== null;
  }

  private call(command: string, args: object): Promise<unknown> {
    const invoke = this.invoke();
    if (!invoke) return Promise.reject(NO_ANSWER);
    try {
      return invoke(command, args);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  /** Fire-and-forget; a failure writes the panel's warning. */
  send(name: string, args: object = {}): void {
    const sent = this.sendAwaited(name, args);
    this.unanswered.add(sent);
    void sent.then(() => this.unanswered.delete(sent));
  }

  /** Resolves once every fire-and-forget call sent so far has its answer. */
  async settled(): Promise<void> {
    while (this.unanswered.size > 0) await Promise.all([...this.unanswered]);
  }

  /** The same, for the steps that must reach the core in order. */
  async sendAwaited(name: string, args: object = {}): Promise<void> {
    try {
      await this.call(`fx_${name}`, args);
    } catch (err) {
      if (err !== NO_ANSWER) console.warn(`[FX IPC] fx_${name} failed:`, err);
    }
  }

  /** An fx read; a failure answers NO_ANSWER (the panel keeps its own values). */
  ask<T>(name: string, args: object = {}): Promise<Answer<T>> {
    return this.askCommand<T>(`fx_${name}`, args);
  }

  /** A read of a command outside the fx family (presets, the sample rate). */
  async askCommand<T>(command: string, args: object = {}): Promise<Answer<T>> {
    try {
      return (await this.call(command, args)) as T;
    } catch {
      return NO_ANSWER;
    }
  }

  /** A call whose failure the caller reports itself. */
  callOrThrow<T>(command: string, args: object): Promise<T> {
    return this.call(command, args).then((value) => value as T);
  }
}
