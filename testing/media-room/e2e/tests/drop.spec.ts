import { expect, roomControl, serviceToken, test } from '../lib/room.ts'

const CONNECTION = new Set(['connectionState', 'reconnecting', 'signalReconnecting', 'reconnected', 'disconnected'])

// Recorded: livekit-client first tries to resume the signalling ("signalReconnecting"); the media room
// has already let the dropped participant go and refuses the resume, so the client joins afresh
// ("reconnecting", then "reconnected") and publishes its tracks again. The others see it leave
// and come back.
test('a dropped connection: livekit-client reconnects by itself and the others get its tracks again', async ({ room, open }, testInfo) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await alice.joined(await serviceToken('alice', { room }))
  await bob.joined(await serviceToken('bob', { room }))
  await bob.microphone(true)
  await alice.receives('user-bob', 'audio')
  const before = (await bob.events()).length

  await roomControl('POST', `/__control/rooms/${room}/participants/user-bob/drop`)
  await expect
    .poll(async () => (await bob.events()).slice(before).some((e) => e.type === 'reconnected' || e.type === 'disconnected'), {
      message: 'bob reconnects or reports the disconnection',
      timeout: 40_000,
    })
    .toBe(true)
  const path = (await bob.events())
    .slice(before)
    .filter((e) => CONNECTION.has(e.type))
    .map((e) => (e.detail ? `${e.type}:${e.detail}` : e.type))
  testInfo.annotations.push({ type: 'dropped connection', description: path.join(' → ') })
  expect(path.filter((e) => !e.startsWith('connectionState')), path.join(' → ')).toEqual(['signalReconnecting', 'reconnecting', 'reconnected'])
  expect(await bob.state()).toBe('connected')
  await expect.poll(() => alice.others()).toEqual(['user-bob'])
  await alice.receives('user-bob', 'audio')
  const seen = (await alice.events()).filter((e) => e.identity === 'user-bob').map((e) => e.type)
  expect(seen.slice(seen.indexOf('participantDisconnected'))).toEqual(['participantDisconnected', 'participantConnected', 'trackPublished', 'trackSubscribed'])
})
