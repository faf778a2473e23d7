import assert from 'node:assert/strict'
import { test } from 'node:test'
import { fileBrowser, openProbe, roomServer } from './lib/browser.ts'
import { call, token, until } from './lib/fixture.ts'
import { openUdpSockets } from './lib/sockets.ts'

const chromium = fileBrowser()

test('a room of 8 closes every socket it opened', async () => {
  const server = await roomServer()
  const idle = openUdpSockets()
  // Eight participants of one page: the sockets counted are the server's (this process).
  const page = await openProbe(chromium.browser(), chromium.pageUrl())
  try {
    const tokens = await Promise.all(Array.from({ length: 8 }, (_, i) => token(`p${i}`)))
    assert.equal(await call(page, 'joinCrowd', server.ws, tokens), 8)
    const everyoneSubscribed = await until(async () => {
      const room = server.room.rooms.get('room-1')
      return !!room && room.participants.size === 8 && [...room.participants.values()].every((p) => p.subscribedTracks().length === 7)
    }, 30_000)
    assert.ok(everyoneSubscribed, 'each participant receives the 7 others')
    assert.ok(openUdpSockets() > idle)
    await call(page, 'leaveCrowd')
    assert.ok(await until(async () => server.room.rooms.size === 0), 'the room closes with its last participant')
    const after = await until(async () => (openUdpSockets() === idle ? 'idle' : ''), 5000)
    assert.equal(after, 'idle', `${openUdpSockets()} UDP sockets open, ${idle} before the room`)
  } finally {
    await page.context().close()
    await server.room.close()
  }
})
