import { expect, serviceToken, test, type Participant } from '../lib/room.ts'

// Loudest 50 ms of the speech file at the receiver is far above this; a muted track's silence far below.
const SPEECH = 0.01
const QUIET = 0.002

/** Waits until the listener hears the speaker; a failure tells what the listener's receiver took in. */
async function heard(listener: Participant, speaker: string, what: string): Promise<void> {
  let loudest = 0
  for (const end = Date.now() + 15_000; Date.now() < end && loudest <= SPEECH; ) loudest = await listener.energy(speaker, 1000)
  const inbound = await listener.inbound(speaker, 'audio')
  expect(loudest, `${what}; receiver took in ${JSON.stringify(inbound)}`).toBeGreaterThan(SPEECH)
}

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
  await heard(bob, 'user-alice', "alice's voice at bob's")
  await heard(alice, 'user-bob', "bob's voice at alice's")
  const video = await bob.frames('user-alice')
  expect(video.frames, "frames of alice's camera at bob's in 2 s").toBeGreaterThan(10)
  expect(video.width).toBeGreaterThan(0)

  await alice.microphone(false)
  await sawEvent(bob, 'trackMuted', 'user-alice')
  // The mute is signalled ahead of the last voiced packets, which still play out at bob's.
  await expect.poll(() => bob.energy('user-alice', 1000), { message: "alice muted: silence at bob's" }).toBeLessThan(QUIET)
  await heard(alice, 'user-bob', "bob, not muted, still heard at alice's")
  await alice.microphone(true)
  await sawEvent(bob, 'trackUnmuted', 'user-alice')
  await heard(bob, 'user-alice', "alice's voice back at bob's")

  await alice.leave()
  await sawEvent(bob, 'participantDisconnected', 'user-alice')
  expect(await bob.others()).toEqual([])
  expect(await bob.receiving()).toEqual({})
})
