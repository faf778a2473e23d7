import { expect, test, type APIRequestContext } from '@playwright/test'
import { control, SERVICE, signInAsAlice } from './service'

// The socket's two silent failures, against the development service failing as a stuck server
// does: a handshake it never answers, and an open socket that then says nothing. The page's clock
// is driven, so the time-outs pass at once. Silence after a ping counts only once the service has
// been seen answering one, as the development service does.

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

const tickets = async (request: APIRequestContext) =>
  (
    (await (
      await request.get(`${SERVICE}/__control/requests?method=POST&path=/api/v1/chat/ws-ticket`)
    ).json()) as { count: number }
  ).count
const serviceState = async (request: APIRequestContext) =>
  (await (await request.get(`${SERVICE}/__control/state`)).json()) as {
    connections: number
    hung_handshakes: number
  }
const connections = async (request: APIRequestContext) => (await serviceState(request)).connections

test('a handshake never answered and a socket gone silent are noticed, shown and opened anew', async ({
  page,
  request,
}) => {
  await page.clock.install()
  let pongs = 0
  page.on('websocket', (ws) =>
    ws.on('framereceived', (f) => {
      if (typeof f.payload === 'string' && f.payload.includes('"event":"pong"')) pongs++
    }),
  )
  await control(request, 'ws/hang', { ms: 600_000 })
  await signInAsAlice(page)
  await expect.poll(() => tickets(request)).toBe(1)
  // The socket opens once its worker has started (in real time): the handshake's time-out runs
  // from there.
  await expect.poll(async () => (await serviceState(request)).hung_handshakes).toBe(1)
  const connecting = page.getByTestId('realtime-connecting')
  await page.clock.runFor(2_000)
  await expect(connecting).toHaveText('Подключение…')

  // The open time-out gives the handshake up; the reconnection that follows finds the service well.
  await control(request, 'ws/hang', { ms: 0 })
  await page.clock.runFor(8_000 + 2_000)
  await expect.poll(() => tickets(request)).toBe(2)
  await expect.poll(() => connections(request)).toBe(1)
  await expect(connecting).toHaveCount(0)

  // A quiet socket is pinged, and the service answers.
  await page.clock.runFor(25_000)
  await expect.poll(() => pongs).toBe(1)
  // Silent: the heartbeat's ping gets no answer, and the socket is given up after its deadline.
  await control(request, 'ws/silence', { login: 'alice' })
  await page.clock.runFor(25_000 + 10_000)
  await control(request, 'ws/silence', { login: 'alice', silent: false })
  await page.clock.runFor(2_000)
  await expect.poll(() => tickets(request)).toBe(3)
  await expect.poll(() => connections(request)).toBe(1)
  await expect(connecting).toHaveCount(0)
  // Events reach the page again.
  await control(request, 'messages', { conversation_id: 1, login: 'bob', body: 'снова на связи' })
  await expect(page.getByTestId('conversation-row').filter({ hasText: 'снова на связи' })).toBeVisible()
})
