// A minimal DevTools-protocol client: enough to evaluate code in a page and take screenshots.
import WebSocket from 'ws';

export async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  return res.json();
}

export class CdpSession {
  static async connect(wsUrl) {
    const ws = new WebSocket(wsUrl, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    return new CdpSession(ws);
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    });
  }

  // A call that the page never answers (it navigated meanwhile) fails after `timeout` ms.
  send(method, params = {}, timeout = 15000) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} got no answer in ${timeout} ms`));
      }, timeout);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
    });
  }

  // Evaluates an expression (awaiting promises) and returns its value; throws on exceptions.
  async evaluate(expression, timeout = 15000) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, timeout);
    if (result.exceptionDetails) {
      const ex = result.exceptionDetails.exception;
      throw new Error((ex && (ex.description || JSON.stringify(ex.value))) || result.exceptionDetails.text);
    }
    return result.result.value;
  }

  // Resolves to {ok, value} for a promise-returning expression: a rejection is a value, not a throw.
  settle(expression) {
    return this.evaluate(`(${expression}).then(v => ({ok: true, value: v}), e => ({ok: false, value: e}))`);
  }

  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  close() {
    this.ws.close();
  }
}
