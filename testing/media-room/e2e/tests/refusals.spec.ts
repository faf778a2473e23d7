import { expect, serviceToken, signedToken, test } from '../lib/room.ts'

// What livekit-client reports for a refused join: a ConnectionError whose reason is NotAllowed (0)
// with the HTTP status of the refusal and the server's text.
const NOT_ALLOWED = 0

test('a join with a token for another room, an expired or a forged token is refused as not allowed', async ({ room, open }) => {
  const carol = await open('carol')
  const cases = [
    ['for another room', await signedToken('user-carol', { room: 'call-elsewhere', roomJoin: true }), 404, 'requested room does not exist'],
    ['expired', await signedToken('user-carol', { room, roomJoin: true }, { ttl: '-1m' }), 401, 'access token expired'],
    ['signed with another secret', await signedToken('user-carol', { room, roomJoin: true }, { secret: 'x'.repeat(43) }), 401, /not valid/],
    ['without the join grant', await signedToken('user-carol', { room, roomJoin: false }), 401, /does not grant/],
  ] as const
  for (const [what, token, status, text] of cases) {
    const r = await carol.join(token)
    expect(r.ok, what).toBe(false)
    if (!r.ok) {
      expect([r.error.name, r.error.reason, r.error.status], `${what}: ${r.error.message}`).toEqual(['ConnectionError', NOT_ALLOWED, status])
      expect(r.error.message, what).toMatch(text)
    }
  }
  expect(await carol.state()).toBe('disconnected')
})

test('a screen share that the token does not allow is refused and never reaches the others', async ({ room, open }) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await alice.joined(await serviceToken('alice', { room }))
  await bob.joined(await serviceToken('bob', { room, sources: ['microphone', 'camera'] }))
  await bob.microphone(true)
  await alice.receives('user-bob', 'audio')

  const share = await bob.shareCanvas()
  expect(share.ok).toBe(false)
  if (!share.ok) expect([share.error.name, share.error.status, share.error.message]).toEqual(['PublishTrackError', 403, 'failed to publish track, insufficient permissions'])
  expect((await alice.events()).filter((e) => e.type === 'trackPublished').map((e) => e.source)).toEqual(['microphone'])
})
