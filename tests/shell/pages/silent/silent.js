// A page that never reports "splash-ready": the safety timer must show the
// window. The page closes it once it has been shown for a moment.
const q = window.__QUIRAVO__;
const shown = new Promise((resolve) => {
  const check = () => document.visibilityState === 'visible' && resolve();
  document.addEventListener('visibilitychange', check);
  check();
});
shown.then(() => setTimeout(async () => {
  await q.invoke('frontend_error_log', { lines: ['[window-test] silent page done'] });
  await q.window.close();
}, 1000));
