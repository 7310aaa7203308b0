// The page side of the shell: window.orvaneDesktop. Every call becomes a
// request with an id, handed to the shell's forwarder (which lives in a
// script world of its own) and answered by a Promise. The shell judges each
// request by the window and the document it comes from; nothing here is
// trusted for what it says about itself.
(() => {
  'use strict';
  if (window.orvaneDesktop) return;

  const pending = new Map();
  const listeners = new Map();
  const waiting = [];
  let nextId = 1;
  let forwarderReady = false;

  const send = (json) =>
    document.dispatchEvent(new CustomEvent('orvane:request', { detail: json }));

  const request = (op, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const json = JSON.stringify({ id, op, args: args === undefined ? {} : args });
      if (forwarderReady) send(json);
      else waiting.push(json);
    });

  document.addEventListener('orvane:ready', () => {
    if (forwarderReady) return;
    forwarderReady = true;
    waiting.splice(0).forEach(send);
  });

  document.addEventListener('orvane:response', (e) => {
    if (typeof e.detail !== 'string') return;
    let answer;
    try {
      answer = JSON.parse(e.detail);
    } catch {
      return;
    }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(new Error(String(answer.error)));
  });

  document.addEventListener('orvane:event', (e) => {
    if (typeof e.detail !== 'string') return;
    let message;
    try {
      message = JSON.parse(e.detail);
    } catch {
      return;
    }
    for (const listener of listeners.values()) {
      if (listener.event !== message.event) continue;
      try {
        listener.handler({ event: message.event, id: listener.id, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  // Listeners by a key of the page's own; `id` is the shell's current id for
  // each, which changes when the listeners are renewed.
  let nextKey = 1;
  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const id = await request('event:listen', { event });
    const key = nextKey++;
    listeners.set(key, { event, handler, id });
    return async () => {
      const listener = listeners.get(key);
      if (!listener) return;
      listeners.delete(key);
      await request('event:unlisten', { event, id: listener.id });
    };
  };

  // Back in the window from the back/forward cache: the shell dropped this
  // document's listeners when it went; ask for them again.
  document.addEventListener('orvane:renewed', () => {
    for (const listener of listeners.values()) {
      request('event:listen', { event: listener.event })
        .then((id) => { listener.id = id; })
        .catch((error) => console.error(error));
    }
  });

  const currentWindow = Object.freeze({
    label: 'main',
    startDragging: () => request('window:start-dragging'),
    toggleMaximize: () => request('window:toggle-maximize'),
    isMaximized: () => request('window:is-maximized'),
    isMinimized: () => request('window:is-minimized'),
    isVisible: () => request('window:is-visible'),
    isFocused: () => request('window:is-focused'),
    isFullscreen: () => request('window:is-fullscreen'),
    innerSize: () => request('window:inner-size'),
    title: () => request('window:title'),
  });

  const api = Object.freeze({
    event: Object.freeze({
      emit: (event, payload) => request('event:emit', { event, payload }),
      emitTo: (target, event, payload) => request('event:emit-to', { target, event, payload }),
      listen,
    }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    app: Object.freeze({
      getName: () => request('app:get-name'),
      getVersion: () => request('app:get-version'),
      getIdentifier: () => request('app:get-identifier'),
    }),
    deepLink: Object.freeze({ getCurrent: () => request('deep-link:get-current') }),
    notification: Object.freeze({
      isPermissionGranted: () => request('notification:is-permission-granted'),
      requestPermission: () => request('notification:request-permission'),
      sendNotification: (options) =>
        request('notification:notify',
                typeof options === 'string' ? { title: options } : options),
    }),
    windowState: Object.freeze({
      saveWindowState: () => request('window-state:save-window-state'),
      restoreState: () => request('window-state:restore-state'),
    }),
    opener: Object.freeze({ openUrl: (url) => request('opener:open-url', { url }) }),
    updater: Object.freeze({ check: () => request('updater:check') }),
    // Any operation by name, for calls without a helper above.
    invoke: (op, args) => request(String(op), args),
  });

  Object.defineProperty(window, 'orvaneDesktop', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  document.dispatchEvent(new CustomEvent('orvane:hello'));
})();
