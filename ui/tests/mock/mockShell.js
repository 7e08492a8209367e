// A stand-in for the application shell: the same global object the shell injects,
// recording every call and event and answering commands from a script.
//
// `installMockShell(scope, script)` is self-contained so that a browser test can
// hand it to the page as an init script. The script maps a command name to
// { result: value } or { error: text }; commands it does not name answer null.
// `script.appVersion` sets the version the shell reports.

export function installMockShell(scope, script) {
  const answers = script || {};
  const calls = [];
  const emitted = [];
  const listeners = new Map();
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  scope.__QUIRAVO_SHELL__ = {
    invoke(command, args) {
      calls.push({ command, args: copy(args), at: Date.now() });
      const answer = answers[command];
      if (answer && 'error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer ? copy(answer.result) : null);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit(event, payload) {
      emitted.push({ event, payload: copy(payload), at: Date.now() });
    },
    appVersion() {
      return Promise.resolve(answers.appVersion === undefined ? '0.999.20' : answers.appVersion);
    },
    startDragging() {
      calls.push({ command: '(start dragging)', args: {}, at: Date.now() });
    },
    closeWindow() {
      calls.push({ command: '(close window)', args: {}, at: Date.now() });
    },
  };
  scope.__mockShell = {
    calls,
    emitted,
    fire(event, payload) {
      for (const handler of listeners.get(event) || []) handler(copy(payload));
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
  };
  return scope.__mockShell;
}
