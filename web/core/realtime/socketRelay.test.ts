import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { pageSockets, type RealtimeSocket, type SocketClose } from './realtimeSocket'
import { MAX_BATCH, serveSockets, type FromRelay, type RelayScope, type ToRelay } from './socketRelay'
import { workerSockets, type RelayPort } from './workerSockets'

// The raw socket the worker holds.
class RawSocket {
  static last: RawSocket
  readyState: number = WebSocket.CONNECTING
  sent: string[] = []
  onopen: (() => void) | null = null
  onmessage: ((e: { data: unknown }) => void) | null = null
  onerror: (() => void) | null = null
  onclose: ((e: CloseEvent) => void) | null = null
  closedByPage = false
  constructor(readonly url: string) {
    RawSocket.last = this
  }
  send(text: string) {
    this.sent.push(text)
  }
  close() {
    this.closedByPage = true
  }
  open() {
    this.readyState = WebSocket.OPEN
    this.onopen?.()
  }
  frame(data: unknown) {
    this.onmessage?.({ data })
  }
  end(code = 1006) {
    this.readyState = WebSocket.CLOSED
    this.onclose?.({ code, reason: '', wasClean: false } as CloseEvent)
  }
}

// A worker and its page joined as postMessage joins them: each message in a task of its own.
function relayPair(): RelayPort {
  const page: RelayPort = {
    postMessage: (m: ToRelay) => setTimeout(() => worker.onmessage?.({ data: m } as MessageEvent<ToRelay>)),
    onmessage: null,
    onerror: null,
    terminate: () => {},
  }
  const worker: RelayScope = {
    postMessage: (m: FromRelay) => setTimeout(() => page.onmessage?.({ data: m } as MessageEvent<FromRelay>)),
    onmessage: null,
  }
  serveSockets(worker, (url) => new RawSocket(url) as unknown as WebSocket)
  return page
}

// The worker's sockets once it has said it is ready (its messages arrive as timers run).
async function relayFactory() {
  const chosen = workerSockets(async () => relayPair())()
  await vi.runAllTimersAsync()
  return chosen
}

interface Seen {
  batches: unknown[][]
  closes: SocketClose[]
}

async function openedSocket(): Promise<{ socket: RealtimeSocket; raw: RawSocket; seen: Seen }> {
  const factory = await relayFactory()
  const socket = factory('ws://service/realtime')
  const seen: Seen = { batches: [], closes: [] }
  socket.onframes = (frames) => void seen.batches.push([...frames])
  socket.onclose = (c) => void seen.closes.push(c)
  await vi.runAllTimersAsync()
  RawSocket.last.open()
  await vi.runAllTimersAsync()
  expect(socket.readyState).toBe(WebSocket.OPEN)
  return { socket, raw: RawSocket.last, seen }
}

describe('realtime sockets held by a worker', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('hands a frame over at once, and what comes behind a batch in the next, in order', async () => {
    const { raw, seen } = await openedSocket()
    raw.frame('a')
    raw.frame('b') // the page has not taken "a" yet
    raw.frame('c')
    await vi.runAllTimersAsync()
    expect(seen.batches).toEqual([['a'], ['b', 'c']])
  })

  it('splits a long backlog into bounded batches and loses none of it', async () => {
    const { raw, seen } = await openedSocket()
    raw.frame('first')
    const backlog = Array.from({ length: MAX_BATCH * 2 + 3 }, (_, i) => `f${i}`)
    for (const f of backlog) raw.frame(f)
    raw.frame(new ArrayBuffer(1)) // a binary frame still proves the socket alive
    await vi.runAllTimersAsync()
    expect(seen.batches.map((b) => b.length)).toEqual([1, MAX_BATCH, MAX_BATCH, 4])
    expect(seen.batches.flat()).toEqual(['first', ...backlog, null])
  })

  it('delivers every frame that came before the close, then the close with its code', async () => {
    const { raw, seen } = await openedSocket()
    raw.frame('a')
    raw.frame('b')
    raw.frame('c')
    raw.end(4001)
    await vi.runAllTimersAsync()
    expect(seen.batches.flat()).toEqual(['a', 'b', 'c'])
    expect(seen.closes).toEqual([{ code: 4001, reason: '', wasClean: false }])
  })

  it('sends only while open, and a socket the page closes delivers nothing more', async () => {
    const factory = await relayFactory()
    const socket = factory('ws://service/realtime')
    expect(() => socket.send('early')).toThrow(/CONNECTING/)
    await vi.runAllTimersAsync()
    const raw = RawSocket.last
    raw.open()
    await vi.runAllTimersAsync()
    socket.send('{"action":"ping"}')
    await vi.runAllTimersAsync()
    expect(raw.sent).toEqual(['{"action":"ping"}'])
    const frames: unknown[] = []
    socket.onframes = (f) => void frames.push(...f)
    raw.frame('in flight')
    socket.close()
    await vi.runAllTimersAsync()
    raw.frame('after close')
    await vi.runAllTimersAsync()
    expect(raw.closedByPage).toBe(true)
    expect(frames).toEqual([])
  })

  it.each([
    ['fails to start', () => Promise.reject(new Error('refused'))],
    [
      'never says it is ready',
      async (): Promise<RelayPort> => ({ postMessage() {}, onmessage: null, onerror: null, terminate() {} }),
    ],
  ])('keeps the socket in the page when the worker %s', async (_, start) => {
    const chosen = workerSockets(start, 100)()
    await vi.advanceTimersByTimeAsync(100)
    expect(await chosen).toBe(pageSockets)
  })
})
