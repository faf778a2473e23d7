// Sustained message rate of the development service over one realtime socket.
//   1. push:  frames the service writes to one socket back to back ("chat.message.created" of ~1 KB);
//   2. echo:  messages posted over REST (16 in flight) whose "chat.message.created" echo arrives on the
//             sender's one socket — the whole path a sent message takes.
// The service runs in its own process, as in development and end-to-end runs.
// Usage: npm run bench [-- --seconds 5 --frames 100000]
import { spawn } from 'node:child_process'
import { Agent, request } from 'node:http'
import { parseArgs } from 'node:util'
import { WebSocket } from 'ws'

const { values } = parseArgs({ options: { seconds: { type: 'string', default: '5' }, frames: { type: 'string', default: '100000' } } })
const SECONDS = Number(values.seconds)
const FRAMES = Number(values.frames)
const IN_FLIGHT = 16

const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', '--quiet'], { cwd: new URL('..', import.meta.url), stdio: ['ignore', 'pipe', 'inherit'] })
const base: string = await new Promise((resolve, reject) => {
  child.stdout!.on('data', (d: Buffer) => {
    const m = /listening on (http:\/\/\S+)/.exec(d.toString())
    if (m) resolve(m[1])
  })
  child.once('exit', (code) => reject(new Error(`service exited with ${code}`)))
})
const agent = new Agent({ keepAlive: true, maxSockets: IN_FLIGHT })

function call(method: string, path: string, body?: unknown, token?: string): Promise<any> {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body)
    const req = request(base + path, {
      method,
      agent,
      headers: { ...(data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    }, (res) => {
      const chunks: Buffer[] = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString()
        if ((res.statusCode ?? 500) >= 300) reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`))
        else resolve(text ? JSON.parse(text) : undefined)
      })
    })
    req.on('error', reject)
    req.end(data)
  })
}

const session = await call('POST', '/__control/login', { login: 'alice' })
const token = session.access_token
const { ticket } = await call('POST', '/api/v1/chat/ws-ticket', undefined, token)
const ws = new WebSocket(`${base.replace('http', 'ws')}/api/v1/chat/ws?user_id=user-alice&ws_ticket=${ticket}`)
await new Promise((r) => ws.once('open', r))
let created = 0
let bytes = 0
ws.on('message', (data: Buffer) => {
  bytes += data.length
  if (data.includes('"chat.message.created"')) created++
})

// 1. push
const sample = (await call('GET', '/api/v1/chat/conversations/1/messages?limit=1', undefined, token)).data[0]
const frame = { ...sample, body: 'x'.repeat(800) }
created = 0
bytes = 0
let t0 = performance.now()
const pushed = call('POST', '/__control/ws/push', { login: 'alice', event: 'chat.message.created', data: frame, count: FRAMES })
while (created < FRAMES) await new Promise((r) => setTimeout(r, 5))
await pushed
const pushMs = performance.now() - t0
const frameBytes = bytes / FRAMES

// 2. echo
const conversation = 1
created = 0
let sent = 0
let stop = false
t0 = performance.now()
const workers = Array.from({ length: IN_FLIGHT }, async () => {
  while (!stop) {
    sent++
    await call('POST', `/api/v1/chat/conversations/${conversation}/messages`, { body: `bench ${sent}`, type: 'text', attachments: [] }, token)
  }
})
await new Promise((r) => setTimeout(r, SECONDS * 1000))
stop = true
await Promise.all(workers)
while (created < sent) await new Promise((r) => setTimeout(r, 5))
const echoMs = performance.now() - t0

console.log(`push: ${FRAMES} frames of ${frameBytes.toFixed(0)} B in ${pushMs.toFixed(0)} ms = ${Math.round(FRAMES / (pushMs / 1000))} frames/s (${(bytes / 1e6 / (pushMs / 1000)).toFixed(1)} MB/s)`)
console.log(`echo: ${sent} messages in ${echoMs.toFixed(0)} ms = ${Math.round(sent / (echoMs / 1000))} messages/s end to end (${IN_FLIGHT} in flight)`)

ws.close()
agent.destroy()
child.kill('SIGTERM')
