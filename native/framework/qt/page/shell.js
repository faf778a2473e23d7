// Links that would open a new window (target "_blank") open in the system's handler instead, for
// the schemes the shell opens.
(function installLinkOpener() {
  'use strict';
  const bridge = window.__KAVRO__;
  if (!bridge) return;
  const OPENABLE = /^(https?|mailto|tel):/i;
  document.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (!link || link.target !== '_blank' || !OPENABLE.test(link.href)) return;
      event.preventDefault();
      bridge.invoke('plugin:shell|open', { path: link.href }).catch((err) => console.warn('[shell] open failed', err));
    },
    true,
  );
})();
