import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { it } from 'node:test'
import { WebSocket } from 'ws'

interface Running {
  url: string
  output: () => string
  stop: () => Promise<void>
}

/** `npm start` as scripts/run.sh does it: the service on its own, its standard output read. */
async function start(args: string[] = [], port = '0'): Promise<Running> {
  const child: ChildProcess = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', ...args], {
    cwd: new URL('..', import.meta.url),
    env: { ...process.env, PORT: port },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let out = ''
  const line: string = await new Promise((resolve, reject) => {
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString()
      if (out.includes('\n')) resolve(out.split('\n')[0]!)
    })
    child.once('exit', (code) => reject(new Error(`exited with ${code}`)))
  })
  const m = /^dev-service listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)
  assert.ok(m, line)
  return {
    url: m[1]!,
    output: () => out,
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', () => resolve())
        child.kill('SIGTERM')
      }),
  }
}

const post = (url: string, body: unknown) =>
  fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })

it('runs quiet by default (--verbose: a line per request), and its sessions outlive a restart', async () => {
  const first = await start()
  let session: { access_token: string; refresh_token: string }
  try {
    const health = await fetch(`${first.url}/health`, { method: 'HEAD' })
    assert.equal(health.status, 200)
    const login = await post(`${first.url}/v1/auth/login`, { login: 'alice', password: 'alice123' })
    assert.equal(login.status, 200)
    session = (await login.json()) as typeof session
    await new Promise((r) => setTimeout(r, 100))
    assert.deepEqual(first.output().trim().split('\n'), [`dev-service listening on ${first.url}`])
  } finally {
    await first.stop()
  }

  const second = await start(['--verbose'], new URL(first.url).port)
  try {
    const me = await fetch(`${second.url}/v1/users/me`, { headers: { authorization: `Bearer ${session.access_token}` } })
    assert.equal(me.status, 200, 'the access token of the first run')
    const refreshed = await post(`${second.url}/v1/auth/refresh`, { refresh_token: session.refresh_token })
    assert.equal(refreshed.status, 200, 'the refresh token of the first run')
    const again = await post(`${second.url}/v1/auth/refresh`, { refresh_token: session.refresh_token })
    assert.equal(again.status, 401, 'still accepted once only')
    const forged = session.access_token.slice(0, -2) + (session.access_token.endsWith('AA') ? 'BB' : 'AA')
    const refused = await fetch(`${second.url}/v1/users/me`, { headers: { authorization: `Bearer ${forged}` } })
    assert.equal(refused.status, 401)
    await new Promise((r) => setTimeout(r, 100))
    assert.match(second.output(), /^GET \/v1\/users\/me 200 \d+ms$/m)
  } finally {
    await second.stop()
  }
})

it('--allow-origin admits the pages of a browser build served elsewhere, but not to the control API', async () => {
  const lan = 'http://192.168.10.5:4173'
  const svc = await start(['--allow-origin', lan])
  try {
    const preflight = (origin: string) =>
      fetch(`${svc.url}/v1/users/me`, {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'GET', 'access-control-request-headers': 'authorization' },
      })
    const allowed = await preflight(lan)
    assert.deepEqual([allowed.status, allowed.headers.get('access-control-allow-origin')], [204, lan])
    assert.equal((await preflight('http://192.168.10.5:4174')).status, 403, 'another port is another origin')
    const control = await fetch(`${svc.url}/__control/reset`, { method: 'POST', headers: { origin: lan } })
    assert.equal(control.status, 403)

    const login = (await (await post(`${svc.url}/v1/auth/login`, { login: 'alice', password: 'alice123' })).json()) as { access_token: string }
    const ticket = async () => {
      const r = await fetch(`${svc.url}/api/v1/chat/ws-ticket`, { method: 'POST', headers: { authorization: `Bearer ${login.access_token}` } })
      return ((await r.json()) as { ticket: string }).ticket
    }
    const openSocket = async (origin: string) => {
      const q = new URLSearchParams({ user_id: 'user-alice', ws_ticket: await ticket() })
      const ws = new WebSocket(`${svc.url.replace('http', 'ws')}/api/v1/chat/ws?${q}`, { origin })
      return new Promise<number>((resolve) => {
        ws.once('open', () => {
          ws.close()
          resolve(101)
        })
        ws.once('unexpected-response', (_req, res) => resolve(res.statusCode ?? 0))
      })
    }
    assert.equal(await openSocket(lan), 101)
    assert.equal(await openSocket('http://evil.example'), 403)
  } finally {
    await svc.stop()
  }
})
