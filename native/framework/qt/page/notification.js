// Web notifications of the page become OS notifications through the notification plugin.
(function installNotifications() {
  'use strict';
  const bridge = window.__KAVRO__;
  if (!bridge) return;
  class ShellNotification extends EventTarget {
    constructor(title, options) {
      super();
      this.title = String(title);
      this.body = options && options.body ? String(options.body) : '';
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      bridge.invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } }).then(
        () => this.onshow && this.onshow(new Event('show')),
        (err) => {
          console.warn('[notification] failed', err);
          if (this.onerror) this.onerror(new Event('error'));
        },
      );
    }
    close() {}
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  Object.defineProperty(window, 'Notification', { value: ShellNotification, configurable: true, writable: true });
})();
