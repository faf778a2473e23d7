import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { connectivityProbeSites } from '../config'
import {
  checkConnectivity,
  connectivityState,
  healthUrl,
  startConnectivityMonitor,
  stopConnectivityMonitor,
} from './connectivity'

type Answer = number | 'down' | 'hang'
let answers: { health: Answer; a: Answer; b: Answer }
let asked: string[]

function respond(a: Answer, signal?: AbortSignal | null): Promise<Response> {
  if (a === 'down') return Promise.reject(new TypeError('Failed to fetch'))
  if (a === 'hang')
    return new Promise((_r, reject) =>
      signal?.addEventListener('abort', () => reject(new DOMException('', 'AbortError'))),
    )
  return Promise.resolve(new Response(null, { status: a }))
}

beforeEach(() => {
  vi.useFakeTimers()
  connectivityState.value = 'ok'
  asked = []
  answers = { health: 200, a: 200, b: 200 }
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    asked.push(url)
    const which = url === healthUrl() ? 'health' : url === connectivityProbeSites[0] ? 'a' : 'b'
    return respond(answers[which], init.signal)
  })
})
afterEach(() => {
  stopConnectivityMonitor()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('checkConnectivity', () => {
  it('probes /health at the root of the chat host', () => {
    expect(healthUrl('http://h:1/api')).toBe('http://h:1/health')
  })

  it.each([
    [{ health: 200, a: 'down', b: 'down' }, 'ok', 1],
    [{ health: 404, a: 'down', b: 'down' }, 'ok', 1],
    [{ health: 503, a: 200, b: 200 }, 'service_down', 1],
    [{ health: 'down', a: 200, b: 'down' }, 'service_down', 3],
    [{ health: 'down', a: 'down', b: 200 }, 'vpn', 3],
    [{ health: 'down', a: 'down', b: 'down' }, 'no_network', 3],
  ] as const)('%j → %s', async (given, expected, requests) => {
    answers = { ...given }
    expect(await checkConnectivity()).toBe(expected)
    expect(connectivityState.value).toBe(expected)
    expect(asked).toHaveLength(requests)
  })

  it('a health probe that hangs is given up after 8 s and counts as down', async () => {
    answers = { health: 'hang', a: 'down', b: 200 }
    const result = checkConnectivity()
    await vi.advanceTimersByTimeAsync(7999)
    expect(connectivityState.value).toBe('ok')
    await vi.advanceTimersByTimeAsync(1)
    expect(await result).toBe('vpn')
  })

  it('of overlapping checks the newest result wins, not the last to finish', async () => {
    answers = { health: 'hang', a: 'down', b: 'down' }
    const slow = checkConnectivity()
    answers = { health: 200, a: 'down', b: 'down' }
    await checkConnectivity()
    await vi.advanceTimersByTimeAsync(8000)
    expect(await slow).toBe('no_network')
    expect(connectivityState.value).toBe('ok')
  })
})

describe('the monitor', () => {
  it('checks at once and every 10 s; offline shows the banner at once, online clears it', async () => {
    startConnectivityMonitor()
    startConnectivityMonitor() // once only
    await vi.advanceTimersByTimeAsync(0)
    expect(asked).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(asked).toHaveLength(2)
    window.dispatchEvent(new Event('offline'))
    expect(connectivityState.value).toBe('no_network')
    window.dispatchEvent(new Event('online'))
    await vi.advanceTimersByTimeAsync(0)
    expect(connectivityState.value).toBe('ok')
    stopConnectivityMonitor()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(asked).toHaveLength(3)
  })
})
