// The shell's forwarder, injected into a script world of its own in the main
// frame only: the one place that can reach the shell's message handler. It
// passes the page's requests on and hands the shell's answers and events
// back to the page. Until the shell names the committed document (accept),
// requests wait here. With each request goes the document's own security
// origin, which page scripts cannot change from their world.
//
// The shell reads every request on the thread that also serves the window
// and the tray, so what one document may hand it is bounded here, before
// anything is posted: a request longer than the shell reads from this
// document is refused in the page, and no more than the shell allows are
// posted unanswered at once; the rest wait here, in the page's own memory.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;
  const waiting = [];
  let token = null;
  let named = false;
  // Given by the shell with the token: the largest request it reads from
  // this document, in bytes, and how many it takes unanswered.
  let maxRequestBytes = 0;
  let maxInFlight = 0;
  // Posted under the current token and not answered yet. A request the
  // shell drops unanswered (one without an id, which the page API always
  // writes) keeps its place until the document is named again: it holds up
  // only the document that sent it.
  let inFlight = 0;
  let pumping = false;

  const toPage = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  // Answered as the shell answers: to the id the page API writes first.
  const refuse = (json, error) => {
    const id = /^\{"id":(\d{1,15})[,}]/.exec(json.slice(0, 32));
    if (id) toPage('orvane:response', JSON.stringify({ id: Number(id[1]), ok: false, error }));
  };
  const pump = () => {
    // A page's answer handler may send again: this loop carries on with it.
    if (pumping) return;
    pumping = true;
    while (token !== null && inFlight < maxInFlight && waiting.length > 0) {
      const json = waiting.shift();
      // UTF-8 takes at least one byte for each UTF-16 unit of the text, so
      // a text longer than the limit in units is longer in bytes too; the
      // shell counts the bytes of what it is posted.
      if (json.length > maxRequestBytes) {
        refuse(json, `the request is larger than ${maxRequestBytes} bytes`);
        continue;
      }
      inFlight += 1;
      handler.postMessage({ token, origin: String(self.origin), request: json });
    }
    pumping = false;
  };

  document.addEventListener('orvane:request', (e) => {
    if (typeof e.detail !== 'string') return;
    waiting.push(e.detail);
    pump();
  });
  document.addEventListener('orvane:hello', () => toPage('orvane:ready', null));
  // A document that leaves the window may come back from the back/forward
  // cache; the shell names it anew then, and until it has, requests wait.
  addEventListener('pagehide', () => { token = null; });

  globalThis.orvaneForwarder = Object.freeze({
    // Called by the shell after every commit, with the document's limits. A
    // document restored from the back/forward cache was named before: it
    // takes the new name, and the page renews what the shell forgot at the
    // commit (its listeners). What it posted under the old name is never
    // answered, and no longer counts.
    accept(documentToken, requestBytes, requestsInFlight) {
      const renewed = named;
      named = true;
      token = documentToken;
      maxRequestBytes = requestBytes;
      maxInFlight = requestsInFlight;
      inFlight = 0;
      if (renewed) toPage('orvane:renewed', null);
      pump();
    },
    reply(documentToken, json) {
      if (documentToken !== token) return;
      inFlight -= 1;
      toPage('orvane:response', json);
      pump();
    },
    event(documentToken, json) {
      if (documentToken === token) toPage('orvane:event', json);
    },
  });
  toPage('orvane:ready', null);
})();
