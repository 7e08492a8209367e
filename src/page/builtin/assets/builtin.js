// Boot of the built-in page, shown while the real page has not been built into
// the program: splash, "splash-ready", the fade and the heartbeat.
const inApp = typeof window.__QUIRAVO__ === 'object';

function waitForSplashContent() {
  return new Promise((resolve) => {
    const content = document.getElementById('splash-content');
    if (!content || content.classList.contains('font-ready')) return resolve();
    let done = false;
    const finish = () => { if (!done) { done = true; observer.disconnect(); resolve(); } };
    const observer = new MutationObserver(() => { if (content.classList.contains('font-ready')) finish(); });
    observer.observe(content, { attributes: true, attributeFilter: ['class'] });
    setTimeout(finish, 1500);
  });
}

function fadeSplash() {
  const splash = document.getElementById('splash');
  if (!splash) return;
  const start = Number(splash.dataset.startTime);
  const began = Number.isFinite(start) ? start : Date.now();
  setTimeout(() => {
    splash.classList.add('fade-out');
    setTimeout(() => splash.remove(), 400);
  }, Math.max(0, 2000 - (Date.now() - began)));
}

function startHeartbeat() {
  const send = (cmd, visible) => window.__QUIRAVO__.invoke(cmd, { visible }).catch((e) => console.warn(`[IPC] ${cmd} failed:`, e));
  const visible = () => document.visibilityState === 'visible';
  let first = true;
  setInterval(() => {
    send('ui_heartbeat', visible());
    if (first) { first = false; send('ui_visibility', visible()); }
  }, 1000);
  document.addEventListener('visibilitychange', () => send('ui_visibility', visible()));
}

if (window.top !== window.self) {
  document.body.innerHTML = '<p style="color:#ffed68;font-family:sans-serif;text-align:center;margin-top:40vh">page not found</p>';
  throw new Error('[boot] not booting inside a frame');
}
waitForSplashContent().then(() => {
  if (inApp) window.__QUIRAVO__.event.emit('splash-ready').catch(() => {});
});
document.getElementById('app').textContent = 'quiravo free: the page has not been built into this program yet';
fadeSplash();
if (inApp) startHeartbeat();
