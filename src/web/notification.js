// Notifications the hosted app creates become desktop notifications: the
// page's Notification interface is replaced by one that asks the shell.
(() => {
  'use strict';
  const desktop = window.orvaneDesktop;
  if (!desktop || window.Notification?.orvane) return;

  class DesktopNotification extends EventTarget {
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      const answer = desktop.notification.requestPermission().catch(() => 'denied');
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }
    static get orvane() {
      return true;
    }

    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.tag = options.tag === undefined ? '' : String(options.tag);
      this.data = options.data ?? null;
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      desktop.notification
        .sendNotification({ title: this.title, body: this.body })
        .then(() => this.#fire('show'), () => this.#fire('error'));
    }

    close() {}

    #fire(type) {
      const event = new Event(type);
      this.dispatchEvent(event);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: DesktopNotification,
    writable: true,
    configurable: true,
  });
})();
