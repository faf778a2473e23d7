// What the call benchmarks share: the web application built and served, the development service
// and the media room on free loopback ports with a key pair of the run, Debian's Chromium with fake
// camera, microphone (speech made by espeak-ng) and screen, and signed-in pages of seeded users.
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { createWriteStream, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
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
function start(command, args, { cwd, env, ready, log }) {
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
    // With a log file every line goes there, each with the time it came (ms since the epoch).
    const out = log ? createWriteStream(log, { flags: 'a' }) : null
    let isReady = false
    child.stdout.on('data', (chunk) => {
      if (out) for (const line of String(chunk).split('\n')) if (line) out.write(`${Date.now()} ${line}\n`)
      if (isReady) return
      seen += chunk
      if (ready.test(seen)) {
        isReady = true
        clearTimeout(timer)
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

/**
 * Builds the application and starts the room server, the service and the preview; `roomGroup` is
 * the process group of the room server (for `groupCpuSeconds`).
 */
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
  // KAVRO_BENCH_ROOM_LOG=<file>: the room's log lines (joins, departures and why) go there.
  const roomLog = process.env.KAVRO_BENCH_ROOM_LOG
  const quiet = roomLog ? [] : ['--quiet']
  const room = await start('npm', ['start', '--silent', '--', ...quiet, '--port', String(roomPort)], {
    cwd: path.join(repo, 'testing/media-room'),
    env: { MEDIA_ROOM_API_KEY: key, MEDIA_ROOM_API_SECRET: secret },
    ready: /media-room listening on/,
    log: roomLog,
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
  return {
    service,
    base: `http://127.0.0.1:${webPort}`,
    room: `http://127.0.0.1:${roomPort}`,
    roomGroup: room.pid,
  }
}

/** User and system CPU time (s) of every process of a process group so far, from /proc (Linux). */
export function groupCpuSeconds(pgid) {
  let ticks = 0
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let stat
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    // the fields after the command's closing parenthesis: state ppid pgrp … utime (14th) stime (15th)
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (Number(f[2]) === pgid) ticks += Number(f[11]) + Number(f[12])
  }
  return ticks / 100 // USER_HZ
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

/** Waits until the service holds at least `n` realtime sockets (a page that rings must have one). */
export async function waitForSockets(service, n, timeout = 30_000) {
  const until = Date.now() + timeout
  for (;;) {
    const state = await fetch(`${service}/__control/state`).then((r) => r.json())
    if (state.connections >= n) return
    if (Date.now() > until) throw new Error(`${state.connections} of ${n} sockets open after ${timeout} ms`)
    await new Promise((r) => setTimeout(r, 200))
  }
}

/**
 * The browser, and with KAVRO_BENCH_BROWSER_CPUS=<list> (`taskset -c` syntax) confined to those
 * processors: a few cores for ten pages show what the load of one machine does to them.
 */
export async function launchBrowser() {
  const speech = speechWav('Раз, два, три. Проверка связи, слышно хорошо. Четыре, пять.', { wordGap: 1 })
  return chromium.launch({
    executablePath: confinedBrowser(process.env.KAVRO_BENCH_BROWSER_CPUS),
    args: mediaArgs(speech),
  })
}

function confinedBrowser(cpus) {
  if (!cpus) return CHROMIUM
  if (!/^[\d,-]+$/.test(cpus)) throw new Error(`KAVRO_BENCH_BROWSER_CPUS: a taskset list, got "${cpus}"`)
  const script = path.join(mkdtempSync(path.join(tmpdir(), 'kavro-browser-')), 'chromium')
  writeFileSync(script, `#!/bin/sh\nexec taskset -c ${cpus} ${CHROMIUM} "$@"\n`, { mode: 0o755 })
  return script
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
 * Starts a watch in the page: the first moment (Date.now()) a remote audio element carries sound
 * above silence is kept in window.__heardAt; only the element of `peerId` when one is named, any of
 * them (a voice channel's) otherwise. Polls every 20 ms.
 */
export function watchForSound(user, peerId = null) {
  return user.page.evaluate((id) => {
    const w = window
    w.__heardAt = null
    clearInterval(w.__heardTimer)
    const ctx = (w.__benchAudio ??= new AudioContext())
    void ctx.resume()
    const selector = id ? `audio[data-livekit-audio][data-user-id="${id}"]` : 'audio[data-livekit-audio]'
    const meters = new Map()
    const buffer = new Float32Array(1024)
    w.__heardTimer = setInterval(() => {
      for (const el of document.querySelectorAll(selector)) {
        const track = el.srcObject?.getAudioTracks?.()[0]
        if (!track) continue
        let analyser = meters.get(track)
        if (!analyser) {
          analyser = ctx.createAnalyser()
          analyser.fftSize = 1024
          ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser)
          meters.set(track, analyser)
        }
        analyser.getFloatTimeDomainData(buffer)
        let sum = 0
        for (const x of buffer) sum += x * x
        if (Math.sqrt(sum / buffer.length) > 0.01) {
          w.__heardAt = Date.now()
          clearInterval(w.__heardTimer)
          return
        }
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

/**
 * Over `seconds` of what the pages are doing: each page's main-thread busy time (CDP
 * Performance.getMetrics TaskDuration) and each browser process's CPU time
 * (SystemInfo.getProcessInfo), both as fractions of a core. `processes` maps a process type
 * ("renderer", "utility", "browser", …) to the figures of its processes; `groups` ({name: process
 * group}) are measured too, from /proc.
 */
export async function measureCpu(browser, users, seconds, groups = {}) {
  const browserCdp = await browser.newBrowserCDPSession()
  const pages = await Promise.all(
    users.map(async (u) => {
      const cdp = await u.page.context().newCDPSession(u.page)
      await cdp.send('Performance.enable')
      return cdp
    }),
  )
  const taskSeconds = async (cdp) => {
    const { metrics } = await cdp.send('Performance.getMetrics')
    return metrics.find((m) => m.name === 'TaskDuration').value
  }
  const processCpu = async () => {
    const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo')
    return new Map(processInfo.map((p) => [`${p.type}:${p.id}`, p.cpuTime]))
  }
  const before = await Promise.all(pages.map(taskSeconds))
  const cpuBefore = await processCpu()
  const groupsBefore = Object.values(groups).map(groupCpuSeconds)
  const t0 = performance.now()
  await new Promise((r) => setTimeout(r, seconds * 1000))
  const wall = (performance.now() - t0) / 1000
  const after = await Promise.all(pages.map(taskSeconds))
  const cpuAfter = await processCpu()
  const groupsUsed = Object.entries(groups).map(([name, g], i) => [
    name,
    (groupCpuSeconds(g) - groupsBefore[i]) / wall,
  ])
  await Promise.all([...pages, browserCdp].map((cdp) => cdp.detach()))
  const processes = new Map()
  for (const [key, t] of cpuAfter) {
    const type = key.split(':')[0]
    processes.set(type, [...(processes.get(type) ?? []), (t - (cpuBefore.get(key) ?? 0)) / wall])
  }
  return {
    wall,
    main: after.map((t, i) => (t - before[i]) / wall),
    processes,
    groups: Object.fromEntries(groupsUsed),
  }
}

export const sum = (xs) => xs.reduce((a, b) => a + b, 0)
export const percent = (x) => `${(100 * x).toFixed(1)} %`

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}
