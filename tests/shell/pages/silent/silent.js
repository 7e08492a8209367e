// A page that never reports "splash-ready": the safety timer must show the window.
const q = window.__QUIRAVO__;
setTimeout(async () => {
  await q.invoke('frontend_error_log', { lines: ['[window-test] silent page done'] });
  await q.window.close();
}, 3000);
