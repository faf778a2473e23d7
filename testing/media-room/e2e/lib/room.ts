import { test as base, expect, type Browser, type Page } from '@playwright/test'
import { AccessToken, type VideoGrant } from 'livekit-server-sdk'
import type { HarnessEvent, Outcome } from '../page/main.ts'
import { API_KEY, API_SECRET, ROOM_HTTP, ROOM_URL, SERVICE_URL } from './settings.ts'

export interface VoiceToken {
  token: string
  url: string
}

async function json(method: string, url: string, body: unknown, bearer?: string): Promise<any> {
  const res = await fetch(url, {
    method,
    headers: { 'Content-Type': 'application/json', ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${text}`)
  return text ? JSON.parse(text) : undefined
}

/** A voice token as the web application gets one: from the development service, for a signed-in user. */
export async function serviceToken(login: string, body: Record<string, unknown>): Promise<VoiceToken> {
  const session = await json('POST', `${SERVICE_URL}/__control/login`, { login })
  return json('POST', `${SERVICE_URL}/api/v1/voice/token`, { device_id: `e2e-${login}`, ...body }, session.access_token)
}

/** A token signed here with the run's pair, for the cases the service never hands out. */
export async function signedToken(identity: string, grant: VideoGrant, opts: { ttl?: string; secret?: string } = {}): Promise<VoiceToken> {
  const at = new AccessToken(API_KEY, opts.secret ?? API_SECRET, { identity, ttl: opts.ttl ?? '10m' })
  at.addGrant(grant)
  return { token: await at.toJwt(), url: ROOM_URL }
}

/** The media room's control API (rooms, participants, dropping a connection). */
export async function roomControl(method: string, path: string, body?: unknown): Promise<any> {
  return json(method, `${ROOM_HTTP}${path}`, body)
}

export class Participant {
  readonly console: string[] = []

  private constructor(
    readonly name: string,
    readonly page: Page,
  ) {
    page.on('console', (m) => this.console.push(`[${m.type()}] ${m.text()}`))
    page.on('pageerror', (e) => this.console.push(`[pageerror] ${e.message}`))
  }

  static async open(browser: Browser, name: string): Promise<Participant> {
    const context = await browser.newContext({ permissions: ['microphone', 'camera'] })
    const page = await context.newPage()
    const p = new Participant(name, page)
    await page.goto('/')
    await page.waitForFunction(() => !!window.harness)
    return p
  }

  join(t: VoiceToken) {
    return this.page.evaluate(([url, token]) => window.harness.join(url, token), [t.url, t.token])
  }

  /** Joins and fails the test with the client's own error when that is refused. */
  async joined(t: VoiceToken): Promise<{ identity: string; others: string[] }> {
    const r = await this.join(t)
    if (!r.ok) throw new Error(`${this.name} could not join: ${JSON.stringify(r.error)}`)
    return r.value
  }

  async must(what: string, r: Promise<Outcome>): Promise<void> {
    const o = await r
    if (!o.ok) throw new Error(`${this.name}: ${what} failed: ${JSON.stringify(o.error)}`)
  }

  microphone(on: boolean) {
    return this.must(`microphone ${on}`, this.page.evaluate((v) => window.harness.microphone(v), on))
  }

  camera(on: boolean) {
    return this.must(`camera ${on}`, this.page.evaluate((v) => window.harness.camera(v), on))
  }

  shareCanvas() {
    return this.page.evaluate(() => window.harness.shareCanvas())
  }

  energy(identity: string, ms = 2000) {
    return this.page.evaluate(([id, t]) => window.harness.energy(id, t), [identity, ms] as const)
  }

  ownEnergy(ms = 2000) {
    return this.page.evaluate((t) => window.harness.ownEnergy(t), ms)
  }

  frames(identity: string, ms = 2000) {
    return this.page.evaluate(([id, t]) => window.harness.frames(id, t), [identity, ms] as const)
  }

  others() {
    return this.page.evaluate(() => window.harness.others())
  }

  receiving() {
    return this.page.evaluate(() => window.harness.receiving())
  }

  state() {
    return this.page.evaluate(() => window.harness.state())
  }

  events(): Promise<HarnessEvent[]> {
    return this.page.evaluate(() => window.harness.events)
  }

  leave() {
    return this.page.evaluate(() => window.harness.leave())
  }

  pixels(identity: string, points: [number, number][]) {
    return this.page.evaluate(([id, p]) => window.harness.pixels(id, p), [identity, points] as const)
  }

  inbound(identity: string, kind: 'audio' | 'video') {
    return this.page.evaluate(([id, k]) => window.harness.inbound(id, k), [identity, kind] as const)
  }

  /** Waits until the page receives the identity's track of that kind. */
  async receives(identity: string, kind: 'audio' | 'video'): Promise<void> {
    await expect
      .poll(async () => (await this.receiving())[identity] ?? [], { message: `${this.name} receives ${identity}'s ${kind}` })
      .toContain(kind)
  }

  async close(): Promise<void> {
    await this.page.context().close()
  }
}

/** The voice channel of the seeded community that alice, bob and carol may join. */
export const VOICE_ROOM = '3'

/**
 * `room`: the voice channel's room, opened in the media room for the test and deleted after it.
 * `open`: pages, closed after the test; their events and console go with a failure.
 */
export const test = base.extend<{ room: string; open: (name: string) => Promise<Participant> }>({
  room: async ({}, use) => {
    await roomControl('POST', '/__control/rooms', { name: VOICE_ROOM })
    await use(VOICE_ROOM)
    await roomControl('DELETE', `/__control/rooms/${VOICE_ROOM}`).catch(() => undefined)
  },
  open: async ({ browser }, use, testInfo) => {
    const opened: Participant[] = []
    await use(async (name) => {
      const p = await Participant.open(browser, name)
      opened.push(p)
      return p
    })
    if (testInfo.status !== testInfo.expectedStatus) {
      const state = JSON.stringify(await roomControl('GET', '/__control/rooms').catch((e) => String(e)), null, 1)
      await testInfo.attach('media-room.json', { body: state })
      console.log(`--- media room\n${state}`)
    }
    for (const p of opened) {
      if (testInfo.status !== testInfo.expectedStatus) {
        const events = await p.events().catch(() => [])
        await testInfo.attach(`${p.name}.log`, { body: [...events.map((e) => JSON.stringify(e)), ...p.console].join('\n') })
        console.log(`--- ${p.name}\n${events.map((e) => JSON.stringify(e)).join('\n')}\n${p.console.join('\n')}`)
      }
      await p.close()
    }
  },
})
export { expect }
