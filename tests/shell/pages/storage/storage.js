// Window test page for stored page data: reports the mark an earlier launch
// left in local storage, leaves its own, and closes the window.
const q = window.__QUIRAVO__;
const report = (line) => q.invoke('frontend_error_log', { lines: ['[window-test] ' + line] });

async function main() {
  await q.event.emit('splash-ready');
  const before = localStorage.getItem('window-test-mark');
  localStorage.setItem('window-test-mark', 'kept');
  await report('stored mark was ' + before);
  await q.window.close();
}

main().catch((e) => report('failed ' + e));
