// What the call benchmarks share: the web application built and served, the development service
// and the media room on free loopback ports with a key pair of the run, Debian's Chromium with fake
// camera, microphone (speech made by espeak-ng) and screen, and signed-in pages of seeded users.
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { createServer } from 'node:net'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from '@playwright/test'
import { CHROMIUM, mediaArgs, speechWav } from '../e2e/chromium.mjs'

const web = fileURLToPath(new URL('..', import.meta.url))
const repo = path.resolve(web, '..')

export const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

const started = []

/** Starts a command in its own process group and waits for a line of its output. */
function start(command, args, { cwd, env, ready }) {
  const child = spawn(command, args, {
    cwd,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  })
  started.push(child)
  return new Promise((resolve, reject) => {
    let seen = ''
    const timer = setTimeout(
      () => reject(new Error(`${command} ${args.join(' ')}: not ready in 60 s`)),
      60_000,
    )
    child.stdout.on('data', (chunk) => {
      seen += chunk
      if (ready.test(seen)) {
        clearTimeout(timer)
        child.stdout.resume()
        resolve(child)
      }
    })
    child.on('exit', (code) => reject(new Error(`${command} ${args.join(' ')} ended with ${code}`)))
  })
}

export function stopAll() {
  for (const child of started.reverse()) {
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      /* already gone */
    }
  }
}

/** Builds the application and starts the room server, the service and the preview. */
export async function startServices(outDir) {
  const [roomPort, servicePort, webPort] = [await freePort(), await freePort(), await freePort()]
  const key = `bench-${randomBytes(4).toString('hex')}`
  const secret = randomBytes(32).toString('base64url')
  const service = `http://127.0.0.1:${servicePort}`
  execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: web,
    env: {
      ...process.env,
      VITE_AUTH_SERVICE_BASE_URL: service,
      VITE_CHAT_SERVICE_BASE_URL: `${service}/api`,
      VITE_COMMUNITY_SERVICE_BASE_URL: service,
      VITE_CONNECTIVITY_PROBE_SITES: `${service}/__probe/a,${service}/__probe/b`,
    },
    stdio: 'inherit',
  })
  await start('npm', ['start', '--silent', '--', '--quiet', '--port', String(roomPort)], {
    cwd: path.join(repo, 'testing/media-room'),
    env: { MEDIA_ROOM_API_KEY: key, MEDIA_ROOM_API_SECRET: secret },
    ready: /media-room listening on/,
  })
  await start(
    'npm',
    [
      'start',
      '--silent',
      '--',
      '--quiet',
      '--port',
      String(servicePort),
      '--livekit-url',
      `ws://127.0.0.1:${roomPort}`,
      '--livekit-api-key',
      key,
    ],
    {
      cwd: path.join(repo, 'testing/dev-service'),
      env: { LIVEKIT_API_SECRET: secret },
      ready: /dev-service listening on/,
    },
  )
  await start(
    'npx',
    [
      'vite',
      'preview',
      '--outDir',
      outDir,
      '--host',
      '127.0.0.1',
      '--port',
      String(webPort),
      '--strictPort',
      '--bypass-lock',
    ],
    { cwd: web, env: {}, ready: new RegExp(`127\\.0\\.0\\.1:${webPort}`) },
  )
  return { service, base: `http://127.0.0.1:${webPort}` }
}

export async function control(service, p, body = {}) {
  const res = await fetch(`${service}/__control/${p}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  if (!res.ok) throw new Error(`control ${p}: ${res.status} ${await res.text()}`)
  return res.json().catch(() => null)
}

export async function launchBrowser() {
  const speech = speechWav('Раз, два, три. Проверка связи, слышно хорошо. Четыре, пять.', { wordGap: 1 })
  return chromium.launch({
    executablePath: CHROMIUM,
    args: mediaArgs(speech),
  })
}

/** A signed-in page of a seeded user in its own context. */
export async function openUser(browser, { service, base }, login, at = '/chat/1') {
  const session = await control(service, 'login', { login })
  const context = await browser.newContext({
    locale: 'ru-RU',
    viewport: { width: 1200, height: 750 },
    permissions: ['microphone', 'camera'],
  })
  await context.addInitScript((s) => {
    localStorage.setItem('auth_token', s.access_token)
    localStorage.setItem('auth_refresh_token', s.refresh_token)
    localStorage.setItem('auth_user_id', s.user_id)
  }, session)
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error(`${login}: page error: ${e.message}`))
  await page.goto(new URL(at, base).href)
  return { login, id: session.user_id, page }
}

/**
 * Starts a watch in the page: the first moment (Date.now()) the audio element of `peerId` carries
 * sound above silence is kept in window.__heardAt. Polls every 20 ms.
 */
export function watchForSound(user, peerId) {
  return user.page.evaluate((id) => {
    const w = window
    w.__heardAt = null
    clearInterval(w.__heardTimer)
    const ctx = (w.__benchAudio ??= new AudioContext())
    void ctx.resume()
    let meter = null
    const buffer = new Float32Array(1024)
    w.__heardTimer = setInterval(() => {
      const el = document.querySelector(`audio[data-livekit-audio][data-user-id="${id}"]`)
      const track = el?.srcObject?.getAudioTracks?.()[0]
      if (!track) return
      if (meter?.track !== track) {
        const analyser = ctx.createAnalyser()
        analyser.fftSize = 1024
        ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser)
        meter = { track, analyser }
      }
      meter.analyser.getFloatTimeDomainData(buffer)
      let sum = 0
      for (const x of buffer) sum += x * x
      if (Math.sqrt(sum / buffer.length) > 0.01) {
        w.__heardAt = Date.now()
        clearInterval(w.__heardTimer)
      }
    }, 20)
  }, peerId)
}

export function heardAt(user, timeout = 30_000) {
  return user.page
    .waitForFunction(() => window.__heardAt, null, { polling: 50, timeout })
    .then((h) => h.jsonValue())
}

/** alice calls bob from the chat page and bob accepts on the in-app card; answers the accept time. */
export async function callAndAccept(caller, callee, kind) {
  await caller.page.getByTestId(kind === 'video' ? 'chat-call-video' : 'chat-call-audio').click()
  await callee.page.getByTestId('incoming-call-accept').waitFor({ state: 'visible', timeout: 15_000 })
  const at = Date.now()
  await callee.page.getByTestId('incoming-call-accept').click()
  return at
}

export async function hangUp(user, others) {
  await user.page.getByTestId('call-hang-up').click()
  for (const u of [user, ...others]) {
    await u.page.getByTestId('call-screen').waitFor({ state: 'hidden', timeout: 15_000 })
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}
