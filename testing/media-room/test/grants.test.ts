import assert from 'node:assert/strict'
import { createHmac } from 'node:crypto'
import { test } from 'node:test'
import { TrackSource } from '@livekit/protocol'
import { DEV_API_KEY, DEV_API_SECRET } from '../src/config.ts'
import { Grants, mayPublish } from '../src/grants.ts'

/** A token as any signer writes it: plain JSON claims, sources as names. */
function jwt(claims: Record<string, unknown>, secret = DEV_API_SECRET): string {
  const enc = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url')
  const now = Math.floor(Date.now() / 1000)
  const body = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc({ iss: DEV_API_KEY, nbf: now, exp: now + 60, ...claims })}`
  return `${body}.${createHmac('sha256', secret).update(body).digest('base64url')}`
}

const grants = new Grants(DEV_API_KEY, DEV_API_SECRET)
const video = (v: Record<string, unknown>) => ({ sub: 'u1', video: { room: 'r', roomJoin: true, ...v } })

test('publish sources from the token decide what may be published', async () => {
  const cases: [string, Record<string, unknown>, TrackSource, boolean][] = [
    ['no list: every source', {}, TrackSource.SCREEN_SHARE, true],
    ['listed source', { canPublishSources: ['microphone', 'screen_share'] }, TrackSource.SCREEN_SHARE, true],
    ['source not listed', { canPublishSources: ['microphone', 'camera'] }, TrackSource.SCREEN_SHARE, false],
    ['screen sound apart from the screen', { canPublishSources: ['screen_share'] }, TrackSource.SCREEN_SHARE_AUDIO, false],
    // Only unknown names must not turn into an empty list, which would allow everything.
    ['only unknown names: nothing', { canPublishSources: ['hologram'] }, TrackSource.MICROPHONE, false],
    ['publishing not granted', { canPublish: false }, TrackSource.MICROPHONE, false],
  ]
  for (const [name, v, source, allowed] of cases) {
    const g = await grants.verify(jwt(video(v)))
    assert.equal(mayPublish(g.permission, source), allowed, name)
  }
})

test('what is refused and why', async () => {
  const cases: [string, string | null, RegExp][] = [
    ['no token', null, /no access token/],
    ['wrong secret', jwt(video({}), 'another-secret'), /not valid/],
    ['expired', jwt({ ...video({}), exp: Math.floor(Date.now() / 1000) - 30 }), /expired/],
    ['not yet valid', jwt({ ...video({}), nbf: Math.floor(Date.now() / 1000) + 600 }), /not valid/],
    ['no identity', jwt({ video: { room: 'r', roomJoin: true } }), /no identity/],
    ['no room', jwt(video({ room: '' })), /joining a room/],
    ['join not granted', jwt(video({ roomJoin: false })), /joining a room/],
    ['not a token', 'abc.def', /not valid/],
  ]
  for (const [name, tok, message] of cases) {
    await assert.rejects(grants.verify(tok), (e: Error & { status?: number }) => {
      assert.match(e.message, message, name)
      assert.equal(e.status, 401, name)
      return true
    })
  }
})
