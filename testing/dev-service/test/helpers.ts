import { WebSocket } from 'ws'
import { startDevService, type DevService, type DevServiceOptions } from '../src/index.ts'

export interface Answer {
  status: number
  body: any
  headers: Headers
}

export interface Client {
  svc: DevService
  call(method: string, path: string, opts?: { token?: string; body?: unknown; headers?: Record<string, string> }): Promise<Answer>
  control(path: string, body?: unknown): Promise<any>
  /** Signs in with the password and answers the token pair and user. */
  login(login: string, password: string): Promise<any>
  /** A session without the password round (control API). */
  session(login: string): Promise<{ access_token: string; refresh_token: string; user_id: string }>
}

export async function start(options: DevServiceOptions = {}): Promise<Client> {
  const svc = await startDevService({ port: 0, ...options })
  const call: Client['call'] = async (method, path, opts = {}) => {
    const headers: Record<string, string> = { ...opts.headers }
    if (opts.token) headers.Authorization = `Bearer ${opts.token}`
    let body: string | undefined
    if (opts.body !== undefined) {
      headers['Content-Type'] ??= 'application/json'
      body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body)
    }
    const res = await fetch(svc.url + path, { method, headers, body })
    const text = await res.text()
    let parsed: unknown = text
    try {
      parsed = text ? JSON.parse(text) : undefined
    } catch {
      // not JSON: keep the text
    }
    return { status: res.status, body: parsed, headers: res.headers }
  }
  const control = async (path: string, body: unknown = {}) => {
    const r = await call('POST', `/__control/${path}`, { body })
    if (r.status >= 300) throw new Error(`control ${path}: ${r.status} ${JSON.stringify(r.body)}`)
    return r.body
  }
  return {
    svc,
    call,
    control,
    async login(login, password) {
      const r = await call('POST', '/v1/auth/login', { body: { login, password } })
      if (r.status !== 200) throw new Error(`login ${login}: ${r.status}`)
      return r.body
    },
    session: (login) => control('login', { login }),
  }
}

/** A realtime client that records every frame and can wait for one. */
export class Socket {
  frames: any[] = []
  raw: string[] = []
  private waiters: { pred: (f: any) => boolean; resolve: (f: any) => void }[] = []
  closed: Promise<{ code: number }>

  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => {
      const text = data.toString()
      this.raw.push(text)
      let frame: any
      try {
        frame = JSON.parse(text)
      } catch {
        return
      }
      this.frames.push(frame)
      for (const w of [...this.waiters]) {
        if (w.pred(frame)) {
          this.waiters.splice(this.waiters.indexOf(w), 1)
          w.resolve(frame)
        }
      }
    })
    this.closed = new Promise((resolve) => ws.on('close', (code) => resolve({ code })))
  }

  /** Takes a ticket with the token and opens the socket as the application does. */
  static async open(c: Client, token: string, userId: string, origin?: string): Promise<Socket> {
    const t = await c.call('POST', '/api/v1/chat/ws-ticket', { token })
    if (t.status !== 200) throw new Error(`ticket: ${t.status}`)
    return Socket.connect(c, userId, t.body.ticket, origin)
  }

  static connect(c: Client, userId: string, ticket: string, origin?: string): Promise<Socket> {
    const q = new URLSearchParams({ user_id: userId, ws_ticket: ticket })
    const ws = new WebSocket(`${c.svc.wsUrl}/api/v1/chat/ws?${q}`, origin ? { origin } : {})
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new Socket(ws)))
      ws.once('unexpected-response', (_req, res) => reject(new Error(`refused ${res.statusCode}`)))
      ws.once('error', reject)
    })
  }

  send(frame: unknown): void {
    this.ws.send(JSON.stringify(frame))
  }

  /** The first frame (already received or coming) that matches; fails after `ms`. */
  next(pred: (f: any) => boolean, ms = 3000): Promise<any> {
    const seen = this.frames.find(pred)
    if (seen) {
      this.frames.splice(this.frames.indexOf(seen), 1)
      return Promise.resolve(seen)
    }
    return new Promise((resolve, reject) => {
      const w = {
        pred,
        resolve: (f: any) => {
          clearTimeout(timer)
          this.frames.splice(this.frames.indexOf(f), 1)
          resolve(f)
        },
      }
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1)
        reject(new Error(`no matching frame within ${ms} ms; got ${JSON.stringify(this.frames.map((f) => f.event))}`))
      }, ms)
      this.waiters.push(w)
    })
  }

  event(name: string, ms?: number): Promise<any> {
    return this.next((f) => f.event === name, ms)
  }

  /**
   * Whether a frame of that event came in before a marker pushed now: frames of one socket keep
   * their order, so anything the service sent earlier is in by the time the marker arrives.
   */
  async got(c: Client, userId: string, name: string): Promise<boolean> {
    const n = Math.random()
    await c.control('ws/push', { user_id: userId, event: '__sync', data: { n } })
    await this.next((f) => f.event === '__sync' && f.data?.n === n)
    return this.frames.some((f) => f.event === name)
  }

  close(): void {
    this.ws.close()
  }
}
