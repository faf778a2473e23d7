// Shared pieces of the call suites: the browser flags of fake media, signed-in pages of the seeded
// users, and measurements taken from a page's DOM (the sound of an audio element, the frames of a
// video element).
import { expect, type Browser, type Locator, type Page, type TestInfo } from '@playwright/test'
import { mediaArgs, speechWav } from './chromium.mjs'
import { installSession, type Session } from './service'

export type { Session }

// Spoken Russian: Chromium's fake microphone plays it over and over. Short word gaps keep a 50 ms
// stretch of speech in every second.
export const SPEECH_WAV = speechWav(
  'Раз, два, три. Проверка связи: говорит звонок, слышно хорошо. Четыре, пять, шесть, семь.',
  { wordGap: 1 },
)

/** Fake camera, microphone and screen, granted without asking; sound may start without a gesture. */
export const MEDIA_ARGS = mediaArgs(SPEECH_WAV)

/** The loudest 50 ms of speech at the receiver is far above this; a muted track's silence far below. */
export const SPEECH = 0.01
export const QUIET = 0.002

export class User {
  readonly console: string[] = []

  constructor(
    readonly login: string,
    readonly id: string,
    readonly page: Page,
  ) {
    page.on('console', (m) => this.console.push(`[${m.type()}] ${m.text()}`))
    page.on('pageerror', (e) => this.console.push(`[pageerror] ${e.message}`))
  }

  /** The audio element that plays this user's voice, as the call screen renders it. */
  voiceOf(user: User): Locator {
    return this.page.locator(`audio[data-livekit-audio][data-user-id="${user.id}"]`)
  }

  /**
   * The loudest 50 ms over `ms` of what the audio element of `user` is given (its srcObject's
   * track through a Web Audio analyser); -1 without such an element or track.
   */
  energy(user: User, ms = 1000): Promise<number> {
    return this.page.evaluate(
      async ([id, span]) => {
        type Meter = { track: MediaStreamTrack; analyser: AnalyserNode }
        const w = window as unknown as { __meters?: Map<string, Meter>; __meterContext?: AudioContext }
        const element = document.querySelector<HTMLAudioElement>(
          `audio[data-livekit-audio][data-user-id="${id}"]`,
        )
        const track = (element?.srcObject as MediaStream | null)?.getAudioTracks()[0]
        if (!track) return -1
        w.__meterContext ??= new AudioContext()
        const ctx = w.__meterContext
        await ctx.resume()
        w.__meters ??= new Map()
        let meter = w.__meters.get(id)
        if (meter?.track !== track) {
          const analyser = ctx.createAnalyser()
          analyser.fftSize = 2048
          ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser)
          meter = { track, analyser }
          w.__meters.set(id, meter)
        }
        const buffer = new Float32Array(meter.analyser.fftSize)
        let loudest = 0
        for (const end = performance.now() + span; performance.now() < end;) {
          meter.analyser.getFloatTimeDomainData(buffer)
          let sum = 0
          for (const x of buffer) sum += x * x
          loudest = Math.max(loudest, Math.sqrt(sum / buffer.length))
          await new Promise((r) => setTimeout(r, 50))
        }
        return loudest
      },
      [user.id, ms] as const,
    )
  }

  /** Waits until this page hears `user` above silence. */
  async hears(user: User, what = `${this.login} hears ${user.login}`): Promise<void> {
    let loudest = -1
    for (const end = Date.now() + 15_000; Date.now() < end && loudest <= SPEECH;) {
      loudest = await this.energy(user)
      if (loudest < 0) await this.page.waitForTimeout(200)
    }
    expect(loudest, what).toBeGreaterThan(SPEECH)
  }

  /** Waits until what this page gets from `user` falls silent. */
  async hearsNothingFrom(user: User, what = `${user.login} silent at ${this.login}'s`): Promise<void> {
    await expect.poll(() => this.energy(user), { message: what, timeout: 15_000 }).toBeLessThan(QUIET)
  }

  async close(): Promise<void> {
    await this.page.context().close()
  }
}

/** Frames a video element presented over `ms` (requestVideoFrameCallback), with its size at the end. */
export function frames(
  video: Locator,
  ms = 2000,
): Promise<{ frames: number; width: number; height: number }> {
  return video.evaluate(async (element: HTMLVideoElement, span) => {
    let count = 0
    let running = true
    const tick = () => {
      count++
      if (running) element.requestVideoFrameCallback(tick)
    }
    element.requestVideoFrameCallback(tick)
    await new Promise((r) => setTimeout(r, span))
    running = false
    return { frames: count, width: element.videoWidth, height: element.videoHeight }
  }, ms)
}

/**
 * Waits until the video element shows moving pictures: more than `moreThan` frames within
 * `windowMs`. A camera sends a steady rate; a screen share sends frames only as fast as the
 * screen changes (a quiet page on a loaded machine gives a few a second), so its callers ask
 * for fewer frames over a longer window.
 */
export async function showsVideo(
  video: Locator,
  what: string,
  { moreThan = 5, windowMs = 1000 }: { moreThan?: number; windowMs?: number } = {},
): Promise<void> {
  await expect(video, what).toBeVisible()
  await expect
    .poll(async () => (await frames(video, windowMs)).frames, { message: `${what}: frames`, timeout: 15_000 })
    .toBeGreaterThan(moreThan)
  expect((await frames(video, 500)).width, `${what}: width`).toBeGreaterThan(0)
}

/** A signed-in page of a seeded user in its own browser context, with camera and microphone. */
export async function openUser(browser: Browser, session: Session, login: string, at = '/'): Promise<User> {
  const context = await browser.newContext({
    locale: 'ru-RU',
    viewport: { width: 1200, height: 750 },
    permissions: ['microphone', 'camera'],
  })
  await installSession(context, session)
  // The page's peer connections, kept for the outbound statistics a failure reports.
  await context.addInitScript(() => {
    const Native = window.RTCPeerConnection
    const all: RTCPeerConnection[] = []
    ;(window as unknown as { __peerConnections: RTCPeerConnection[] }).__peerConnections = all
    window.RTCPeerConnection = class extends Native {
      constructor(config?: RTCConfiguration) {
        super(config)
        all.push(this)
      }
    }
  })
  const page = await context.newPage()
  const user = new User(login, session.user_id, page)
  await page.goto(at)
  return user
}

const MEDIA_ROOM_CONTROL = `http://127.0.0.1:${process.env.KAVRO_E2E_ROOM_PORT ?? 17881}/__control/rooms`

/** The identities in the media room's room `name` now, as the server holds them (none: no room). */
export async function roomIdentities(name: string): Promise<string[]> {
  const res = await fetch(`${MEDIA_ROOM_CONTROL}/${encodeURIComponent(name)}`)
  if (res.status === 404) return []
  if (!res.ok) throw new Error(`media room ${name} answered ${res.status}`)
  const room = (await res.json()) as { participants: { identity: string }[] }
  return room.participants.map((p) => p.identity).sort()
}

/** On a failure, each page's console and picture go with the report. */
export async function attachConsoles(users: User[], info: TestInfo): Promise<void> {
  if (info.status === info.expectedStatus) return
  const rooms = await fetch(MEDIA_ROOM_CONTROL).then(
    async (r) => JSON.stringify(await r.json(), null, 1),
    (e: unknown) => String(e),
  )
  await info.attach('media-room.json', { body: rooms })
  console.log(`--- media room\n${rooms}`)
  for (const u of users) {
    const sent = await u.page
      .evaluate(async () => {
        const pcs = (window as unknown as { __peerConnections?: RTCPeerConnection[] }).__peerConnections ?? []
        const out: unknown[] = []
        for (const pc of pcs) {
          if (pc.connectionState === 'closed') continue
          for (const r of (await pc.getStats()).values()) {
            if (r.type !== 'outbound-rtp') continue
            const { kind, mid, rid, packetsSent, framesEncoded, frameWidth, encoderImplementation } = r
            out.push({
              kind,
              mid,
              rid,
              packetsSent,
              framesEncoded,
              frameWidth,
              encoderImplementation,
              limit: r.qualityLimitationReason,
            })
          }
        }
        return JSON.stringify(out)
      })
      .catch((e: unknown) => String(e))
    console.log(`--- ${u.login} sends ${sent}`)
    await info.attach(`${u.login}.console.log`, { body: u.console.join('\n') })
    await u.page.screenshot({ path: info.outputPath(`failed-${u.login}.png`) }).catch(() => undefined)
    // Chromium's own socket errors name the room's access token: keep it out of the report.
    const lines = u.console.slice(-80).map((l) => l.replace(/access_token=[^&\s']+/g, 'access_token=…'))
    console.log(`--- ${u.login}\n${lines.join('\n')}`)
  }
}
