// window.alert opens a native message box. window.confirm keeps the page's own dialog: the page
// asks its yes/no questions in its own dialogs.
(function installDialogs() {
  'use strict';
  const bridge = window.__KAVRO__;
  if (!bridge) return;
  window.alert = function alert(message) {
    bridge.invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) })
      .catch((err) => console.warn('[dialog] alert failed', err));
  };
})();
