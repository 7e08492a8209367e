// A stand-in for the application shell: the same global object the shell injects
// (`__QUIRAVO__`), recording every call and event and answering commands from a
// script.
//
// `installMockShell(scope, script)` is self-contained so that a browser test can
// hand its source to the page as an init script. The script maps a command name to
// { result: value } or { error: text }, or to { results: [value, ...] }, answered
// one per call with the last repeated (a queue the core empties, say), or to
// { held: true }: the call waits until `settle` answers it; commands it does not
// name answer null.
// `script.appVersion` sets the version the shell reports; `setAnswer` changes an
// answer later. Window, opener, updater and process operations are recorded as
// the shell commands they become and answered by the same script under those
// names ("plugin:updater|check", ...); `script.updateEvents` are the progress
// events a download and install reports before it answers.

export function installMockShell(scope, script) {
  const answers = script || {};
  const answered = new Map();
  const calls = [];
  const emitted = [];
  const listeners = new Map();
  const held = [];
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const record = (command, args) => calls.push({ command, args: copy(args), at: Date.now() });
  function answer(command, args) {
    record(command, args);
    const scripted = answers[command];
    if (scripted && typeof scripted === 'object' && Array.isArray(scripted.results)) {
      const n = answered.get(command) || 0;
      answered.set(command, n + 1);
      return Promise.resolve(copy(scripted.results[Math.min(n, scripted.results.length - 1)]));
    }
    if (scripted && typeof scripted === 'object' && scripted.held === true) return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
    if (scripted && typeof scripted === 'object' && 'error' in scripted) return Promise.reject(scripted.error);
    return Promise.resolve(scripted && typeof scripted === 'object' ? copy(scripted.result) : null);
  }
  scope.__QUIRAVO__ = {
    invoke: answer,
    event: {
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      },
      emit(name, payload) {
        emitted.push({ event: name, payload: copy(payload), at: Date.now() });
        return Promise.resolve(null);
      },
    },
    window: {
      startDragging: () => Promise.resolve(record('plugin:window|start_dragging', {})).then(() => null),
      close: () => Promise.resolve(record('plugin:window|close', {})).then(() => null),
    },
    app: {
      version: () => Promise.resolve(answers.appVersion === undefined ? '0.999.20' : answers.appVersion),
    },
    opener: { open: (url) => answer('plugin:opener|open', { url: String(url) }) },
    updater: {
      check: () => answer('plugin:updater|check', {}),
      async downloadAndInstall(onEvent) {
        for (const event of answers.updateEvents || []) {
          await new Promise((resolve) => setTimeout(resolve, answers.updateEventGapMs || 0));
          onEvent(copy(event));
        }
        return answer('plugin:updater|download_and_install', {});
      },
    },
    process: { restart: () => answer('plugin:process|restart', {}) },
  };
  scope.__mockShell = {
    calls,
    emitted,
    fire(event, payload) {
      for (const handler of listeners.get(event) || []) handler({ event, payload: copy(payload) });
    },
    /** Changes the answer of a command from now on. */
    setAnswer(command, answer) {
      answers[command] = answer;
    },
    /** Answers the oldest held call of a command with { result } or { error }; false when none waits. */
    settle(command, answer) {
      const i = held.findIndex((call) => call.command === command);
      if (i < 0) return false;
      const [call] = held.splice(i, 1);
      if ('error' in answer) call.reject(answer.error);
      else call.resolve(copy(answer.result));
      return true;
    },
    heldCount(command) {
      return held.filter((call) => call.command === command).length;
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
  };
  return scope.__mockShell;
}
