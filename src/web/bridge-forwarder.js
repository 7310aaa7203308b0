// The shell's forwarder, injected into a script world of its own in the main
// frame only: the one place that can reach the shell's message handler. It
// passes the page's requests on and hands the shell's answers and events
// back to the page. Until the shell names the committed document (accept),
// requests wait here. With each request goes the document's own security
// origin, which page scripts cannot change from their world.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;
  const waiting = [];
  let token = null;
  let named = false;

  const post = (json) => handler.postMessage({ token, origin: String(self.origin), request: json });
  const toPage = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));

  document.addEventListener('orvane:request', (e) => {
    if (typeof e.detail !== 'string') return;
    if (token === null) waiting.push(e.detail);
    else post(e.detail);
  });
  document.addEventListener('orvane:hello', () => toPage('orvane:ready', null));
  // A document that leaves the window may come back from the back/forward
  // cache; the shell names it anew then, and until it has, requests wait.
  addEventListener('pagehide', () => { token = null; });

  globalThis.orvaneForwarder = Object.freeze({
    // Called by the shell after every commit. A document restored from the
    // back/forward cache was named before: it takes the new name, and the
    // page renews what the shell forgot at the commit (its listeners).
    accept(documentToken) {
      const renewed = named;
      named = true;
      token = documentToken;
      if (renewed) toPage('orvane:renewed', null);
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
