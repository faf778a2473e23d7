import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync } from 'node:fs'
import { expect, serviceToken, signedToken, test } from '../lib/room.ts'
import { ROOM_URL } from '../lib/settings.ts'
import { roomControl } from '../lib/room.ts'

// The desktop program's own media-room client (native/src/media_room_client) publishes a
// synthetic screen, left half red and right half blue, as a screen share does; a Chromium page
// subscribed to the room must show that picture at its size. scripts/tests/45-media-room.sh names
// the program built by the sanitizer build.
const PUBLISHER = process.env.KAVRO_MEDIA_ROOM_PUBLISHER
const LSAN_SUPP = new URL('../../../../scripts/tests/lsan.supp', import.meta.url).pathname

function publish(args: string[]): { child: ChildProcessWithoutNullStreams; output: () => string; published: Promise<string>; exited: Promise<number | null> } {
  const child = spawn(PUBLISHER!, args, {
    env: {
      ...process.env,
      ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1',
      UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
      LSAN_OPTIONS: `suppressions=${LSAN_SUPP}:print_suppressions=0`,
    },
  })
  let out = ''
  child.stdout.on('data', (d) => (out += String(d)))
  child.stderr.on('data', (d) => (out += String(d)))
  const published = new Promise<string>((resolve, reject) => {
    child.stdout.on('data', () => {
      const m = /^published (\w+)$/m.exec(out)
      if (m) resolve(m[1]!)
    })
    child.on('exit', (code) => reject(new Error(`the publisher ended (${code}) before publishing:\n${out}`)))
  })
  published.catch(() => undefined)
  const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)))
  return { child, output: () => out, published, exited }
}

const near = (got: number[], want: number[], tolerance = 40) => got.every((v, i) => Math.abs(v - want[i]!) <= tolerance)

test.describe('native screen share', () => {
  test.skip(!PUBLISHER, 'KAVRO_MEDIA_ROOM_PUBLISHER is not set (scripts/tests/45-media-room.sh sets it)')

  test('the native client publishes a screen that a subscriber sees with its size and colours, and its sound', async ({ room, open }) => {
    expect(existsSync(PUBLISHER!), `${PUBLISHER} is built`).toBe(true)
    const bob = await open('bob')
    await bob.joined(await serviceToken('bob', { room }))

    // The share's token: the user's "-screen" twin, allowed only the two share sources.
    const share = await serviceToken('alice', { room, identity: 'user-alice-screen', sources: ['screen_share', 'screen_share_audio'] })
    expect(share.url).toBe(ROOM_URL)
    const p = publish(['--url', share.url, '--token', share.token, '--width', '640', '--height', '360', '--fps', '15', '--codec', 'h264', '--audio'])
    try {
      expect(await p.published).toBe('h264')
      await bob.receives('user-alice-screen', 'video')

      const points: [number, number][] = [
        [0.25, 0.5],
        [0.75, 0.5],
      ]
      await expect
        .poll(
          async () => {
            const shown = await bob.pixels('user-alice-screen', points)
            if (!shown) return 'nothing shown'
            const [left, right] = shown.colours
            const ok = shown.width === 640 && shown.height === 360 && near(left!, [255, 0, 0]) && near(right!, [0, 0, 255])
            return ok ? 'ok' : JSON.stringify(shown)
          },
          { message: 'bob sees the red and blue 640x360 screen', timeout: 20_000 },
        )
        .toBe('ok')
      const frames = await bob.frames('user-alice-screen', 2000)
      expect(frames.frames, 'frames keep coming').toBeGreaterThan(5)

      await bob.receives('user-alice-screen', 'audio')
      await expect.poll(() => bob.energy('user-alice-screen', 1000), { message: 'bob hears the tone', timeout: 15_000 }).toBeGreaterThan(0.01)

      const tracks = (await bob.events()).filter((e) => e.type === 'trackSubscribed' && e.identity === 'user-alice-screen').map((e) => e.source)
      expect(tracks.sort()).toEqual(['screen_share', 'screen_share_audio'])
    } finally {
      p.child.stdin.end()
    }
    // Closing leaves the room: the publisher ends cleanly (sanitizers included) and bob sees it go.
    expect(await p.exited, p.output()).toBe(0)
    expect(p.output()).toMatch(/^closed$/m)
    await expect.poll(async () => (await bob.others()).includes('user-alice-screen'), { message: 'the share left' }).toBe(false)
  })

  test('VP8 is published when asked for, and an odd-sized picture loses its last column and row', async ({ room, open }) => {
    const bob = await open('bob')
    await bob.joined(await serviceToken('bob', { room }))
    const share = await serviceToken('alice', { room, identity: 'user-alice-screen', sources: ['screen_share'] })
    const p = publish(['--url', share.url, '--token', share.token, '--width', '321', '--height', '181', '--fps', '10', '--codec', 'vp8'])
    try {
      expect(await p.published).toBe('vp8')
      await bob.receives('user-alice-screen', 'video')
      await expect
        .poll(
          async () => {
            const shown = await bob.pixels('user-alice-screen', [
              [0.1, 0.5],
              [0.9, 0.5],
            ])
            if (!shown) return 'nothing shown'
            const ok = shown.width === 320 && shown.height === 180 && near(shown.colours[0]!, [255, 0, 0]) && near(shown.colours[1]!, [0, 0, 255])
            return ok ? 'ok' : JSON.stringify(shown)
          },
          { message: 'bob sees the 320x180 screen', timeout: 20_000 },
        )
        .toBe('ok')
      expect((await roomControl('GET', `/__control/rooms/${room}`)).participants.find((x: { identity: string }) => x.identity === 'user-alice-screen').tracks[0].mimeType).toBe('video/vp8')
    } finally {
      p.child.stdin.end()
    }
    expect(await p.exited, p.output()).toBe(0)
  })

  test("refusals come back as the client's error texts", async ({ room }) => {
    const cases = [
      ['an expired token', await signedToken('user-alice-screen', { room, roomJoin: true }, { ttl: '-1m' }), /^connect: could not establish signal connection: access token expired$/m],
      ['a room that is not open', await signedToken('user-alice-screen', { room: 'elsewhere', roomJoin: true }), /^connect: could not establish signal connection: requested room does not exist$/m],
      [
        'a token without the screen source',
        await serviceToken('alice', { room, identity: 'user-alice-screen', sources: ['camera'] }),
        /^publish screen: failed to publish track, insufficient permissions$/m,
      ],
    ] as const
    for (const [what, token, text] of cases) {
      const p = publish(['--url', token.url, '--token', token.token, '--seconds', '1'])
      expect(await p.exited, `${what}: ${p.output()}`).toBe(1)
      expect(p.output(), what).toMatch(text)
    }
  })
})

test.describe('native screen share refused by the room', () => {
  test.skip(!PUBLISHER, 'KAVRO_MEDIA_ROOM_PUBLISHER is not set (scripts/tests/45-media-room.sh sets it)')

  // The room refuses a source only once the client's offer is in; a client that offered only
  // after TrackPublished would wait out its own time-out instead of reporting the refusal.
  test("a refused publication fails at once with the room's reason, sound still pushing; the next publication works", async ({ room }) => {
    const share = await serviceToken('alice', { room, identity: 'user-alice-screen', sources: ['screen_share', 'screen_share_audio'] })
    const cases = [
      ['the screen', ['SCREEN_SHARE'], [], /^publish screen: failed to publish track: publishing SCREEN_SHARE is not allowed$/m],
      // The tone pushes into its source from before the publication; the refusal must not leave it blocked.
      ['the sound', ['SCREEN_SHARE_AUDIO'], ['--audio'], /^publish screen_audio: failed to publish track: publishing SCREEN_SHARE_AUDIO is not allowed$/m],
    ] as const
    try {
      for (const [what, sources, extra, text] of cases) {
        await roomControl('POST', '/__control/faults', { refuseTrackSources: sources })
        const p = publish(['--url', share.url, '--token', share.token, '--seconds', '1', ...extra])
        expect(await p.exited, `${what}: ${p.output()}`).toBe(1)
        expect(p.output(), what).toMatch(text)
        expect(p.output(), what).not.toMatch(/timed out/)
      }
      // A TrackPublished that comes late is waited for.
      await roomControl('POST', '/__control/faults', { refuseTrackSources: [], trackPublishedDelayMs: 2000 })
      const late = publish(['--url', share.url, '--token', share.token, '--seconds', '1', '--audio'])
      expect(await late.exited, late.output()).toBe(0)
      expect(late.output()).toMatch(/^published h264$/m)
    } finally {
      await roomControl('DELETE', '/__control/faults')
    }
  })
})
