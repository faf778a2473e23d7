import { expect, serviceToken, test, type Participant } from '../lib/room.ts'

// Loudest 50 ms of the speech file at the receiver is far above this; a muted track's silence far below.
const SPEECH = 0.01
const QUIET = 0.002

async function sawEvent(p: Participant, type: string, identity: string): Promise<void> {
  await expect
    .poll(async () => (await p.events()).some((e) => e.type === type && e.identity === identity), {
      message: `${p.name} sees ${type} of ${identity}`,
    })
    .toBe(true)
}

test('two pages in one room hear and see each other, mute falls silent, leaving removes the participant', async ({ room, open }) => {
  const alice = await open('alice')
  const bob = await open('bob')

  // Tokens as the web application gets them: from the development service, which names the room's address.
  const first = await alice.joined(await serviceToken('alice', { room }))
  expect(first).toEqual({ identity: 'user-alice', others: [] })
  await alice.microphone(true)
  await alice.camera(true)
  // The join answer already lists who is in the room.
  expect((await bob.joined(await serviceToken('bob', { room }))).others).toEqual(['user-alice'])
  await bob.microphone(true)
  await expect.poll(() => alice.others()).toEqual(['user-bob'])

  await bob.receives('user-alice', 'audio')
  await bob.receives('user-alice', 'video')
  await alice.receives('user-bob', 'audio')
  expect(await alice.ownEnergy(), 'the fake microphone plays the speech file').toBeGreaterThan(SPEECH)
  expect(await bob.energy('user-alice'), `alice's voice at bob's ${JSON.stringify(await bob.inbound('user-alice', 'audio'))}`).toBeGreaterThan(SPEECH)
  expect(await alice.energy('user-bob'), `bob's voice at alice's ${JSON.stringify(await alice.inbound('user-bob', 'audio'))}`).toBeGreaterThan(SPEECH)
  const video = await bob.frames('user-alice')
  expect(video.frames, "frames of alice's camera at bob's in 2 s").toBeGreaterThan(10)
  expect(video.width).toBeGreaterThan(0)

  await alice.microphone(false)
  await sawEvent(bob, 'trackMuted', 'user-alice')
  expect(await bob.energy('user-alice'), "alice muted: silence at bob's").toBeLessThan(QUIET)
  expect(await alice.energy('user-bob'), "bob, not muted, still heard at alice's").toBeGreaterThan(SPEECH)
  await alice.microphone(true)
  await sawEvent(bob, 'trackUnmuted', 'user-alice')
  await expect.poll(() => bob.energy('user-alice', 1000), { message: "alice's voice back at bob's" }).toBeGreaterThan(SPEECH)

  await alice.leave()
  await sawEvent(bob, 'participantDisconnected', 'user-alice')
  expect(await bob.others()).toEqual([])
  expect(await bob.receiving()).toEqual({})
})
