// Runs in a sandboxed frame (an opaque origin): every way it might reach the
// shell must fail.
const tried = [];
const message = JSON.stringify({ id: 424242, cmd: 'frontend_error_log', args: { lines: ['FROM-IFRAME'] } });
try {
  window.webkit.messageHandlers.quiravo.postMessage(message);
  tried.push('channel-posted');
} catch (e) {
  tried.push('channel-unreachable');
}
try {
  window.__QUIRAVO__.invoke('frontend_error_log', { lines: ['FROM-IFRAME'] });
  tried.push('bridge-called');
} catch (e) {
  tried.push('no-bridge');
}
try {
  parent.document.documentElement.setAttribute('data-quiravo-ipc', message);
  parent.document.dispatchEvent(new Event('quiravo-ipc'));
  tried.push('parent-reached');
} catch (e) {
  tried.push('parent-blocked');
}
parent.postMessage('iframe-tried ' + tried.join(','), '*');
