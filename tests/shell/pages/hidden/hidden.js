// A page that closes its window before it was ever shown: it never reports
// "splash-ready" and the safety timer is far off.
const q = window.__QUIRAVO__;
(async () => {
  await q.invoke('frontend_error_log', { lines: ['[window-test] hidden page closes while ' + document.visibilityState] });
  await q.window.close();
})();
