// Native log records appear in the page's console.
(function installLogForwarding() {
  'use strict';
  const bridge = window.__KAVRO__;
  if (!bridge) return;
  const methods = { trace: 'debug', debug: 'debug', info: 'info', warning: 'warn', error: 'error', critical: 'error' };
  bridge.listen('log://log', ({ payload }) => {
    if (!payload) return;
    const method = methods[payload.level] || 'log';
    console[method]('[native] ' + payload.target + ': ' + payload.message);
  });
})();
