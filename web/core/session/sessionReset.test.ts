import { expect, it, vi } from 'vitest'
import { registerSessionReset, runSessionResets } from './sessionReset'

// The order that sign-out and the cache reset rely on, with the real socket module: whatever was
// registered before or after it, the socket stops before any store empties (so no event writes
// rows back), and only the call's hang-up, installed at start-up, goes before the socket.
it('the socket stops before every store empties; only a running call ends before it', async () => {
  const order: string[] = []
  registerSessionReset('store made earlier', () => order.push('earlier store'))
  const { chatConnection } = await import('../realtime/connectionManager')
  vi.spyOn(chatConnection, 'stop').mockImplementation(() => void order.push('socket'))
  registerSessionReset('store made later', () => order.push('later store'))
  registerSessionReset('call', () => order.push('call'), { first: true })

  expect(await runSessionResets()).toEqual([])
  expect(order).toEqual(['call', 'socket', 'earlier store', 'later store'])
})
