// Cost of the media room: server CPU per forwarded audio track and per 720p video track, a voice
// room of 10 audio participants all speaking beside the 1:1 call, and the join time (connect →
// first remote track) of a second participant. The server runs as its own process so that only
// its CPU is counted. Run: npm run bench
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from '@playwright/test'
import { launchBrowser, openProbe, servePage } from '../test/lib/browser.ts'
import { call, join, token, until } from '../test/lib/fixture.ts'

const root = fileURLToPath(new URL('..', import.meta.url))
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 10_000)
const JOINS = Number(process.env.BENCH_JOINS ?? 5)
const CROWD = Number(process.env.BENCH_CROWD ?? 10)
const TICKS = 100 // clock ticks per second on Linux

function cpuSeconds(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return (Number(fields[11]) + Number(fields[12])) / TICKS
}

async function startServer(): Promise<{ url: string; pid: number; stop(): Promise<void> }> {
  const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', '--quiet'], { cwd: root })
  let out = ''
  const url = await new Promise<string>((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d
      const m = /listening on (http:\/\/\S+)/.exec(out)
      if (m) resolve(m[1]!)
    })
    child.once('exit', (c) => reject(new Error(`media room exited ${c}`)))
  })
  return {
    url,
    pid: child.pid!,
    stop: async () => {
      child.kill('SIGTERM')
      await new Promise((r) => child.once('exit', r))
    },
  }
}

/** Server CPU over the window, as a share of one core. */
async function measure(pid: number): Promise<number> {
  const c0 = cpuSeconds(pid)
  const t0 = performance.now()
  await new Promise((r) => setTimeout(r, WINDOW_MS))
  return (cpuSeconds(pid) - c0) / ((performance.now() - t0) / 1000)
}

async function pair(browser: Browser, pageUrl: string, server: string, room: string, media: { audio?: boolean; video?: boolean }) {
  const pages: Page[] = []
  for (const who of ['a', 'b']) {
    const p = await openProbe(browser, pageUrl)
    const r = await join(p, server, await token(who, { room }), media)
    if (!r.ok) throw new Error(`join failed: ${r.message}`)
    pages.push(p)
  }
  // Both sides subscribed to everything the other publishes.
  const want = (media.audio ? 1 : 0) + (media.video ? 1 : 0)
  for (const [p, other] of [
    [pages[0]!, 'b'],
    [pages[1]!, 'a'],
  ] as const) {
    await until(async () => {
      const remote = await call<{ identity: string; tracks: { subscribed: boolean }[] }[]>(p, 'remote')
      return remote.find((x) => x.identity === other)?.tracks.filter((t) => t.subscribed).length === want
    }, 15_000)
    if (media.video) await call(p, 'videoFrames', other) // attached, so that adaptive stream keeps it on
  }
  return pages
}

async function forwardedStats(url: string, room: string) {
  const j = (await (await fetch(`${url}/__control/rooms/${room}`)).json()) as {
    participants: { tracks: { kind: string; forwardedPackets: number; layer: string | null; mimeType: string }[] }[]
  }
  return j.participants.flatMap((p) => p.tracks)
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

const page = await servePage()
const browser = await launchBrowser()
const server = await startServer()
const ws = server.url.replace('http://', 'ws://')
try {
  const idle = await pair(browser, page.url, ws, 'idle', {})
  const base = await measure(server.pid)
  for (const p of idle) await p.context().close()

  const audio = await pair(browser, page.url, ws, 'audio', { audio: true })
  await new Promise((r) => setTimeout(r, 2000))
  const a0 = await forwardedStats(server.url, 'audio')
  const audioCpu = await measure(server.pid)
  const a1 = await forwardedStats(server.url, 'audio')
  for (const p of audio) await p.context().close()

  // A voice room: every participant speaks and hears all the others (one page holds them all).
  const crowdPage = await openProbe(browser, page.url)
  const tokens = await Promise.all(Array.from({ length: CROWD }, (_, i) => token(`speaker-${i}`, { room: 'voice' })))
  const joined = await call<number>(crowdPage, 'joinCrowd', ws, tokens)
  if (joined !== CROWD) throw new Error(`${joined} of ${CROWD} joined the voice room`)
  const allHear = await until(async () => {
    const j = (await (await fetch(`${server.url}/__control/rooms/voice`)).json()) as { participants: { subscribed: string[] }[] }
    return j.participants.length === CROWD && j.participants.every((p) => p.subscribed.length === CROWD - 1)
  }, 30_000)
  if (!allHear) throw new Error('the voice room never had everyone hear everyone')
  await new Promise((r) => setTimeout(r, 2000))
  const c0 = await forwardedStats(server.url, 'voice')
  const crowdCpu = await measure(server.pid)
  const c1 = await forwardedStats(server.url, 'voice')
  await call(crowdPage, 'leaveCrowd')
  await crowdPage.context().close()

  const video = await pair(browser, page.url, ws, 'video', { video: true })
  await new Promise((r) => setTimeout(r, 4000))
  const v0 = await forwardedStats(server.url, 'video')
  const videoCpu = await measure(server.pid)
  const v1 = await forwardedStats(server.url, 'video')
  const frames = await call<{ width: number; height: number; frames: number }>(video[1]!, 'videoFrames', 'a')
  for (const p of video) await p.context().close()

  const joins: { connect: number; firstTrack: number }[] = []
  for (let i = 0; i < JOINS; i++) {
    const room = `join-${i}`
    const first = await openProbe(browser, page.url)
    await join(first, ws, await token('host', { room }), { audio: true, video: true })
    await new Promise((r) => setTimeout(r, 1000))
    const second = await openProbe(browser, page.url)
    const r = await join(second, ws, await token('guest', { room }), { audio: true, video: true })
    if (!r.ok) throw new Error(r.message)
    const timeline = await until(async () => {
      const t = await second.evaluate(() => (window as unknown as { probe: { timeline: [string, number][] } }).probe.timeline.slice())
      return t.find(([e]) => e.startsWith('trackSubscribed:host')) ? t : null
    }, 15_000)
    const firstTrack = timeline?.find(([e]) => e.startsWith('trackSubscribed:host'))?.[1] ?? NaN
    joins.push({ connect: r.connectedMs, firstTrack })
    await first.context().close()
    await second.context().close()
  }

  const perSecond = (before: typeof a0, after: typeof a0, kind: string) =>
    after.filter((t) => t.kind === kind).reduce((s, t) => s + t.forwardedPackets, 0) -
    before.filter((t) => t.kind === kind).reduce((s, t) => s + t.forwardedPackets, 0)
  const pct = (x: number) => `${(x * 100).toFixed(1)} %`
  console.log(`media room, ${WINDOW_MS / 1000} s windows, two participants, each track forwarded to one subscriber`)
  console.log(`  idle (2 joined, nothing published): ${pct(base)} of a core`)
  console.log(
    `  2 audio tracks: ${pct(audioCpu)} → ${pct((audioCpu - base) / 2)} per audio track; ${Math.round(perSecond(a0, a1, 'audio') / (WINDOW_MS / 1000) / 2)} packets/s each`,
  )
  const streams = CROWD * (CROWD - 1)
  console.log(
    `  ${CROWD} audio participants, all speaking (${streams} forwarded streams): ${pct(crowdCpu)} → ${pct((crowdCpu - base) / streams)} per forwarded stream; ${Math.round(perSecond(c0, c1, 'audio') / (WINDOW_MS / 1000) / CROWD)} packets/s per speaker; the 1:1 call beside it: ${pct(audioCpu)}`,
  )
  console.log(
    `  2 camera tracks (720p simulcast received, ${v1.map((t) => `${t.mimeType} layer ${t.layer}`).join(', ')}): ${pct(videoCpu)} → ${pct((videoCpu - base) / 2)} per video track; ${Math.round(perSecond(v0, v1, 'video') / (WINDOW_MS / 1000) / 2)} packets/s each; receiver shows ${frames.width}×${frames.height}, ${frames.frames / 2} frames/s`,
  )
  console.log(
    `  join (connect → first remote track), ${JOINS} runs: connect median ${median(joins.map((j) => j.connect)).toFixed(0)} ms, first remote track median ${median(joins.map((j) => j.firstTrack)).toFixed(0)} ms (${joins.map((j) => j.firstTrack.toFixed(0)).join(', ')})`,
  )
} finally {
  await browser.close()
  await server.stop()
  await page.close()
}
