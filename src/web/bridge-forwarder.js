// The shell's forwarder, injected into a script world of its own in the main
// frame only: the one place that can reach the shell's message handler. It
// passes the page's requests on and hands the shell's answers and events
// back to the page. Until the shell names the committed document (accept),
// requests wait here.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;
  const waiting = [];
  let token = null;

  const post = (json) => handler.postMessage(JSON.stringify({ token, request: json }));
  const toPage = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));

  document.addEventListener('orvane:request', (e) => {
    if (typeof e.detail !== 'string') return;
    if (token === null) waiting.push(e.detail);
    else post(e.detail);
  });
  document.addEventListener('orvane:hello', () => toPage('orvane:ready', null));

  globalThis.orvaneForwarder = Object.freeze({
    accept(documentToken) {
      if (token !== null) return;
      token = documentToken;
      waiting.splice(0).forEach(post);
    },
    reply(documentToken, json) {
      if (documentToken === token) toPage('orvane:response', json);
    },
    event(documentToken, json) {
      if (documentToken === token) toPage('orvane:event', json);
    },
  });
  toPage('orvane:ready', null);
})();
