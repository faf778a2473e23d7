// The page side of the native bridge: window.__KAVRO__ with invoke / listen / unlisten / emit.
// Injected at document creation into pages of the application's own origin only.
(function installBridge() {
  'use strict';
  if (window.location.origin !== 'app://localhost' || window.__KAVRO__) return;

  const pending = new Map(); // call id -> {resolve, reject}
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  const queued = []; // calls made before the channel is up
  let nextCallId = 1;
  let nextListenerId = 1;
  let native = null;

  function fail(id, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.reject(text);
  }

  function send(id, command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (err) {
      // Cycles, BigInts, nesting deeper than the engine's stack.
      fail(id, 'invalid arguments for command ' + command + ': ' + String(err && err.message));
      return;
    }
    if (text === undefined) text = 'null';
    // Nesting too deep is refused by the native side before it parses the text, with the same
    // answer as any other refusal; scanning here as well cost a pass over every batch's text.
    native.invoke(id, String(command), text);
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      pending.set(id, { resolve, reject });
      if (native) send(id, command, args);
      else queued.push([id, command, args]);
    });
  }

  function deliver(name, payloadJson, sourceLabel) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (_) {
      return;
    }
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event: name, payload, windowLabel: sourceLabel || null });
      } catch (err) {
        console.error('[bridge] listener of ' + name + ' failed', err);
      }
    }
  }

  const bridge = {
    // The native side puts the window's label in front of this script.
    windowLabel: typeof __KAVRO_WINDOW_LABEL__ === 'string' ? __KAVRO_WINDOW_LABEL__ : '',
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = nextListenerId++;
      listeners.get(event).set(id, handler);
      return id;
    },
    unlisten(event, id) {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    },
    emit(event, payload) {
      return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
    },
  };
  Object.defineProperty(window, '__KAVRO__', { value: Object.freeze(bridge), writable: false });

  // The web view refuses fetch() on the application's own scheme: serve same-origin requests
  // through XHR, which it allows. Other origins keep the real fetch.
  const realFetch = window.fetch.bind(window);
  window.fetch = function kavroFetch(input, init) {
    const request = input instanceof Request ? input : null;
    const url = new URL(request ? request.url : String(input), window.location.href);
    if (url.origin !== window.location.origin) return realFetch(input, init);
    const method = (init && init.method) || (request && request.method) || 'GET';
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open(method, url.href, true);
      xhr.responseType = 'arraybuffer';
      xhr.onload = () => {
        const headers = new Headers();
        const type = xhr.getResponseHeader('Content-Type');
        if (type) headers.set('Content-Type', type);
        const status = xhr.status || 200;
        const nullBody = status === 204 || status === 304;
        resolve(new Response(nullBody ? null : xhr.response, { status, headers }));
      };
      xhr.onerror = () => reject(new TypeError('Failed to fetch ' + url.href));
      xhr.onabort = () => reject(new DOMException('The request was aborted', 'AbortError'));
      const signal = (init && init.signal) || (request && request.signal);
      if (signal) {
        if (signal.aborted) return xhr.abort();
        signal.addEventListener('abort', () => xhr.abort());
      }
      xhr.send((init && init.body) || null);
    });
  };

  function connect() {
    // eslint-disable-next-line no-undef
    new QWebChannel(qt.webChannelTransport, (channel) => {
      native = channel.objects.kavro;
      native.answer.connect((id, ok, json) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value = null;
        try {
          value = JSON.parse(json);
        } catch (_) {
          value = json;
        }
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      native.event.connect(deliver);
      for (const [id, command, args] of queued.splice(0)) send(id, command, args);
    });
  }

  if (typeof qt !== 'undefined' && qt.webChannelTransport) connect();
  else document.addEventListener('DOMContentLoaded', connect, { once: true });
})();
