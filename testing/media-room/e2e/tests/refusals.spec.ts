import { expect, serviceToken, signedToken, test } from '../lib/room.ts'

// What livekit-client reports for a refused join: a ConnectionError whose reason is NotAllowed (0)
// with the HTTP status of the refusal.
const NOT_ALLOWED = 0

test('a join with an expired or forged token is refused as not allowed', async ({ open }) => {
  const carol = await open('carol')
  const cases = [
    ['expired', await signedToken('user-carol', { room: '3', roomJoin: true }, { ttl: '-1m' })],
    ['signed with another secret', await signedToken('user-carol', { room: '3', roomJoin: true }, { secret: 'x'.repeat(43) })],
    ['without the join grant', await signedToken('user-carol', { room: '3', roomJoin: false })],
  ] as const
  for (const [what, token] of cases) {
    const r = await carol.join(token)
    expect(r.ok, what).toBe(false)
    if (!r.ok) {
      expect(r.error.name, what).toBe('ConnectionError')
      expect([r.error.reason, r.error.status], `${what}: ${r.error.message}`).toEqual([NOT_ALLOWED, 401])
    }
  }
})

test('a screen share that the token does not allow is refused and never reaches the others', async ({ open }) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await alice.joined(await serviceToken('alice', { room: '3' }))
  await bob.joined(await serviceToken('bob', { room: '3', sources: ['microphone', 'camera'] }))
  await bob.microphone(true)
  await alice.receives('user-bob', 'audio')

  const share = await bob.shareCanvas()
  expect(share.ok).toBe(false)
  if (!share.ok) expect([share.error.name, share.error.status, share.error.message]).toEqual(['PublishTrackError', 403, 'failed to publish track, insufficient permissions'])
  expect((await alice.events()).filter((e) => e.type === 'trackPublished').map((e) => e.source)).toEqual(['microphone'])
})
