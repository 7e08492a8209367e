// Window test page: round-trips commands, checks the content security policy
// and the frame guard, emits "splash-ready", waits for an event from the core,
// then tries to navigate away (to the web and to a blank page) and closes the
// window. Every finding is written to frontend.log through the core, where the
// test script reads it.
const q = window.__QUIRAVO__;
const report = (line) => q.invoke('frontend_error_log', { lines: ['[window-test] ' + line] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  await q.event.emit('splash-ready');
  await report('bridge present');
  await report('roundtrip ' + JSON.stringify(await q.invoke('take_pending_open_packs')));
  await q.invoke('Set_tone', { tone: 1 }).catch((e) => report('rejected ' + e));
  await q.invoke('set_tone', {}).catch((e) => report('rejected ' + e));
  await q.invoke('plugin:window|show', {}).catch((e) => report('shell refused ' + e));
  await report('version ' + (await q.app.version()));

  await report(window.__hashedInlineRan ? 'csp hashed-inline-ran' : 'csp hashed-inline-blocked');
  const injected = document.createElement('script');
  injected.textContent = 'window.__injectedInlineRan = true;';
  document.head.appendChild(injected);
  await sleep(50);
  await report(window.__injectedInlineRan ? 'csp injected-inline-ran' : 'csp injected-inline-blocked');

  const frameResult = new Promise((resolve) => {
    window.addEventListener('message', (e) => { if (typeof e.data === 'string') resolve(e.data); });
    setTimeout(() => resolve('iframe-silent'), 5000);
  });
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.src = '/frame.html';
  document.body.appendChild(frame);
  await report(await frameResult);
  await sleep(1000);
  await report('iframe waited');

  const got = new Promise((resolve) => {
    q.event.listen('open-quiravo-pack', (e) => resolve(e.payload));
  });
  await report('ready-for-event');
  await report('event open-quiravo-pack ' + (await got));

  location.href = 'https://example.invalid/';
  await sleep(1500);
  await report('still here after navigation');
  location.href = 'about:blank';
  await sleep(1500);
  await report('still here after blank navigation');
  await q.window.close();
}

main().catch((e) => report('failed ' + e));
