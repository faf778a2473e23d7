import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  ConnectionCore,
  HEARTBEAT_IDLE_MS,
  HEARTBEAT_TIMEOUT_MS,
  OPEN_TIMEOUT_MS,
  PING_FRAME,
  type ConnectionOptions,
  type ConnectionState,
  type PingAnswers,
} from './connectionCore'
import { mapServerEvent, parseServerFrame } from './mapServerEvent'
import { PageSocket } from './realtimeSocket'

describe('mapServerEvent', () => {
  it.each([
    [
      'chat.message.deleted',
      { conversation_id: '7', message_id: '12' },
      'message.deleted',
      { conversationId: 7, messageId: 12 },
    ],
    [
      'chat.message.read',
      { conversation_id: 1, message_id: 2, user_id: 5 },
      'message.read',
      { conversationId: 1, messageId: 2, userId: '' },
    ],
    ['chat.user.offline', { user_id: 'u', last_seen_at: 5 }, 'user.offline', { userId: 'u' }],
    [
      'chat.user.offline',
      { user_id: 'u', last_seen_at: 'T' },
      'user.offline',
      { userId: 'u', lastSeenAt: 'T' },
    ],
    [
      'chat.user.typing',
      { conversation_id: 3, user_id: 'u' },
      'typing.started',
      { conversationId: 3, userId: 'u' },
    ],
    [
      'voice.participants.update',
      { channel_id: 'c', users: [5, '', 'a'] },
      'voice.participants.update',
      { channelId: 'c', users: ['5', 'a'] },
    ],
    [
      'voice.participants.update',
      { channel_id: 'c', users: 'x' },
      'voice.participants.update',
      { channelId: 'c', users: [] },
    ],
    ['contacts.request.incoming', { request_id: '9' }, 'contacts.request.incoming', { requestId: 9 }],
    ['call.invite', { call_id: 'x' }, 'call.invite', { call_id: 'x' }],
    ['contacts.book.invalidate', undefined, 'contacts.book.invalidate', undefined],
  ])('%s %j', (event, data, type, payload) => {
    expect(mapServerEvent(event, data)).toEqual({ type, payload })
  })

  it('drops known events without object data, and unknown events with one log line', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(mapServerEvent('chat.message.created', null)).toBeNull()
    expect(mapServerEvent('chat.message.deleted', 'x')).toBeNull()
    expect(mapServerEvent('pong', {})).toBeNull()
    expect(warn).not.toHaveBeenCalled()
    expect(mapServerEvent('chat.whatever', {})).toBeNull()
    expect(warn).toHaveBeenCalledWith('[chat-core] unhandled ws event: chat.whatever')
  })

  it.each(['{bad', '[]', 'null', '{"event":5,"data":{}}', '{"data":{}}'])('frame %s is ignored', (frame) => {
    expect(parseServerFrame(frame)).toBeNull()
  })
})

const closeEvent = { code: 1006, reason: '', wasClean: false } as CloseEvent

class FakeSocket {
  static instances: FakeSocket[] = []
  readyState: number = WebSocket.CONNECTING
  sent: string[] = []
  onopen: (() => void) | null = null
  onclose: ((e: CloseEvent) => void) | null = null
  onerror: (() => void) | null = null
  onmessage: ((e: { data: unknown }) => void) | null = null
  constructor(readonly url: string) {
    FakeSocket.instances.push(this)
  }
  send(d: string) {
    this.sent.push(d)
  }
  open() {
    this.readyState = WebSocket.OPEN
    this.onopen?.()
  }
  close() {
    this.readyState = WebSocket.CLOSED
    this.onclose?.(closeEvent)
  }
}

describe('ConnectionCore', () => {
  let fetchTicket: ReturnType<typeof vi.fn<() => Promise<string>>>
  let states: ConnectionState[]
  let core: ConnectionCore
  let options: ConnectionOptions

  beforeEach(() => {
    vi.useFakeTimers()
    FakeSocket.instances = []
    fetchTicket = vi.fn(async () => 't1')
    states = []
    options = {
      fetchTicket,
      buildUrl: (u, t) => `ws://x/?user_id=${u}&ws_ticket=${t}`,
      onEvent: () => {},
      onResubscribe: (send) => send({ action: 'subscribe', conversation_id: 1 }),
      onStop: () => {},
      pingAnswers: new Map() as PingAnswers, // a new page
      sockets: () => (url) => new PageSocket(new FakeSocket(url) as unknown as WebSocket),
    }
    core = new ConnectionCore(options)
    core.onStateChange((s) => states.push(s))
  })
  afterEach(() => {
    core.stop()
    vi.useRealTimers()
  })

  it('refuses an empty or "undefined" user', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await core.start('undefined')
    await core.start('')
    expect(err).toHaveBeenCalledTimes(2)
    expect(fetchTicket).not.toHaveBeenCalled()
  })

  it('retries a failed ticket every 5 s and a closed socket after 2 s, without back-off', async () => {
    fetchTicket.mockRejectedValueOnce(new Error('503')).mockRejectedValueOnce(new Error('503'))
    await core.start('u1')
    expect(states).toEqual(['disconnected', 'connecting', 'reconnecting'])
    await vi.advanceTimersByTimeAsync(4999)
    expect(fetchTicket).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchTicket).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(5000)
    expect(FakeSocket.instances).toHaveLength(1)
    FakeSocket.instances[0].open()
    expect(core.getState()).toBe('connected')
    FakeSocket.instances[0].close()
    expect(core.getState()).toBe('reconnecting')
    await vi.advanceTimersByTimeAsync(2000)
    expect(FakeSocket.instances).toHaveLength(2)
  })

  it('a ticket request that never answers is given up after its time-out and tried again', async () => {
    fetchTicket.mockImplementationOnce(() => new Promise<string>(() => {}))
    const starting = core.start('u1')
    await vi.advanceTimersByTimeAsync(15_000)
    expect(core.getState()).toBe('reconnecting')
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetchTicket).toHaveBeenCalledTimes(2)
    expect(FakeSocket.instances).toHaveLength(1)
    await starting
  })

  it('stop while the ticket is on its way opens nothing; a stale socket’s close schedules nothing', async () => {
    let answer!: (t: string) => void
    fetchTicket.mockImplementationOnce(() => new Promise<string>((r) => (answer = r)))
    const starting = core.start('u1')
    core.stop()
    answer('late')
    await starting
    expect(FakeSocket.instances).toHaveLength(0)
    expect(core.getState()).toBe('disconnected')

    await core.start('u1')
    const first = FakeSocket.instances[0]
    first.open()
    core.stop()
    first.onclose?.(closeEvent)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(FakeSocket.instances).toHaveLength(1)
    expect(core.getState()).toBe('disconnected')
  })

  it('a handshake that is never answered is given up after the open time-out and tried again', async () => {
    await core.start('u1')
    const hung = FakeSocket.instances[0]
    await vi.advanceTimersByTimeAsync(OPEN_TIMEOUT_MS - 1)
    expect(core.getState()).toBe('connecting')
    await vi.advanceTimersByTimeAsync(1)
    expect(hung.readyState).toBe(WebSocket.CLOSED)
    expect(core.getState()).toBe('reconnecting')
    hung.onclose?.(closeEvent) // a late close of the given-up socket schedules nothing more
    await vi.advanceTimersByTimeAsync(2000)
    expect(FakeSocket.instances).toHaveLength(2)
    FakeSocket.instances[1].open()
    expect(core.getState()).toBe('connected')
    await vi.advanceTimersByTimeAsync(OPEN_TIMEOUT_MS)
    expect(FakeSocket.instances[1].readyState).toBe(WebSocket.OPEN) // open sockets have no open time-out
  })

  const PING = JSON.stringify(PING_FRAME)
  const PONG = '{"event":"pong","data":{}}'
  const pings = (s: FakeSocket) => s.sent.filter((f) => f === PING).length

  it.each([
    ['says nothing after its open', [], true],
    ['answers the ping', [PONG], false],
    ['sends events meanwhile', ['{"event":"chat.user.online","data":{"user_id":"u2"}}'], false],
  ])(
    'a socket of a service seen answering a ping that %s is pinged after the silence and given up only when it stays silent',
    async (_what, answers, dropped) => {
      await core.start('u1')
      const s = FakeSocket.instances[0]
      s.open()
      await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS - 1)
      expect(pings(s)).toBe(0)
      await vi.advanceTimersByTimeAsync(1)
      expect(s.sent.at(-1)).toBe(PING)
      s.onmessage?.({ data: PONG }) // the first ping is answered: this service answers pings
      await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS)
      expect(pings(s)).toBe(2)
      for (const data of answers) s.onmessage?.({ data })
      await vi.advanceTimersByTimeAsync(HEARTBEAT_TIMEOUT_MS)
      expect(s.readyState === WebSocket.CLOSED).toBe(dropped)
      expect(core.getState()).toBe(dropped ? 'reconnecting' : 'connected')
      await vi.advanceTimersByTimeAsync(2000)
      expect(FakeSocket.instances).toHaveLength(dropped ? 2 : 1)
      expect(fetchTicket).toHaveBeenCalledTimes(dropped ? 2 : 1)
      if (!dropped) return
      // Remembered for the page's life: the next socket's silence after a ping is noticed at once.
      const next = FakeSocket.instances[1]
      next.open()
      await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS + HEARTBEAT_TIMEOUT_MS)
      expect(next.readyState).toBe(WebSocket.CLOSED)
    },
  )

  it('a quiet service that never answers a ping keeps its socket for minutes, pinged, with no new ticket', async () => {
    await core.start('u1')
    const s = FakeSocket.instances[0]
    s.open()
    await vi.advanceTimersByTimeAsync(10 * 60_000)
    expect(s.readyState).toBe(WebSocket.OPEN)
    expect(core.getState()).toBe('connected')
    expect(fetchTicket).toHaveBeenCalledTimes(1)
    expect(FakeSocket.instances).toHaveLength(1)
    // Still pinged, once per silence of the idle time: a pong would tell the page it may trust it.
    expect(pings(s)).toBe(Math.floor((10 * 60_000) / HEARTBEAT_IDLE_MS))
    s.onmessage?.({ data: PONG })
    await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS + HEARTBEAT_TIMEOUT_MS)
    expect(s.readyState).toBe(WebSocket.CLOSED)
  })

  it('a close right after the first unanswered ping stops the pings for the page’s life, at that address', async () => {
    await core.start('u1')
    // A close long after a ping is an ordinary close.
    const first = FakeSocket.instances[0]
    first.open()
    await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS + 6000)
    expect(pings(first)).toBe(1)
    first.close()
    await vi.advanceTimersByTimeAsync(2000)
    const second = FakeSocket.instances[1]
    second.open()
    await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS + 500)
    expect(pings(second)).toBe(1)
    second.close() // the service closes on the unknown action
    await vi.advanceTimersByTimeAsync(2000)
    const third = FakeSocket.instances[2]
    third.open()
    await vi.advanceTimersByTimeAsync(10 * 60_000)
    expect(pings(third)).toBe(0)
    expect(third.readyState).toBe(WebSocket.OPEN)
    expect(FakeSocket.instances).toHaveLength(3)

    // Another service, the same page: pinged as ever.
    const other = new ConnectionCore({
      ...options,
      buildUrl: (u, t) => `ws://y/ws?user_id=${u}&ws_ticket=${t}`,
    })
    await other.start('u1')
    const elsewhere = FakeSocket.instances[3]
    elsewhere.open()
    await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS)
    expect(pings(elsewhere)).toBe(1)
    other.stop()
  })

  it('frames that keep coming keep the socket without any ping', async () => {
    await core.start('u1')
    const s = FakeSocket.instances[0]
    s.open()
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS / 2)
      s.onmessage?.({ data: '{"event":"chat.user.online","data":{"user_id":"u2"}}' })
    }
    expect(pings(s)).toBe(0)
    expect(core.getState()).toBe('connected')
  })

  describe('settle: whether the service has taken what was sent', () => {
    const settled = () => {
      let result: boolean | 'waiting' = 'waiting'
      void core.settle().then((taken) => (result = taken))
      return () => result
    }

    it('answers at the pong of its own ping, not at that of a ping sent before it', async () => {
      expect(await core.settle()).toBe(false) // no socket
      await core.start('u1')
      const s = FakeSocket.instances[0]
      s.open()
      await vi.advanceTimersByTimeAsync(HEARTBEAT_IDLE_MS) // the heartbeat's ping goes out first
      const first = settled()
      const second = settled()
      expect(pings(s)).toBe(3)
      s.onmessage?.({ data: PONG }) // the heartbeat's
      await vi.advanceTimersByTimeAsync(0)
      expect([first(), second()]).toEqual(['waiting', 'waiting'])
      s.onmessage?.({ data: PONG })
      await vi.advanceTimersByTimeAsync(0)
      expect([first(), second()]).toEqual([true, 'waiting'])
      s.onmessage?.({ data: PONG })
      await vi.advanceTimersByTimeAsync(0)
      expect(second()).toBe(true)
      expect(core.getState()).toBe('connected')
    })

    it('a socket that closes first answers false, and pongs of the next socket count afresh', async () => {
      await core.start('u1')
      const s = FakeSocket.instances[0]
      s.open()
      const cut = settled()
      s.close()
      await vi.advanceTimersByTimeAsync(0)
      expect(cut()).toBe(false)
      await vi.advanceTimersByTimeAsync(2000)
      const next = FakeSocket.instances[1]
      next.open()
      const again = settled()
      next.onmessage?.({ data: PONG })
      await vi.advanceTimersByTimeAsync(0)
      expect(again()).toBe(true)
    })

    it('a service that does not answer pings is waited for once, the heartbeat’s patience, then not again', async () => {
      await core.start('u1')
      const s = FakeSocket.instances[0]
      s.open()
      const first = settled()
      await vi.advanceTimersByTimeAsync(HEARTBEAT_TIMEOUT_MS - 1)
      expect(first()).toBe('waiting')
      await vi.advanceTimersByTimeAsync(1)
      expect(first()).toBe(true)
      const pinged = pings(s)
      expect(await core.settle()).toBe(true)
      expect(pings(s)).toBe(pinged)
      expect(core.getState()).toBe('connected')
    })
  })

  it('sends only while open and builds the address with user_id then ws_ticket', async () => {
    expect(core.sendJson({ action: 'subscribe', conversation_id: 9 })).toBe(false)
    await core.start('u 1')
    const s = FakeSocket.instances[0]
    expect(s.url).toBe('ws://x/?user_id=u 1&ws_ticket=t1')
    expect(core.sendJson({ action: 'x' })).toBe(false)
    expect(s.sent).toEqual([])
    s.open()
    expect(core.sendJson({ action: 'y' })).toBe(true)
    expect(s.sent).toEqual(['{"action":"subscribe","conversation_id":1}', '{"action":"y"}'])
  })
})

describe('fetchWsTicket', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    [{ ticket: ' abc ' }, 'abc'],
    [{ ticket: 42 }, '42'],
  ])('reads %j as %s', async (body, ticket) => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify(body), { status: 200 }))
    const { fetchWsTicket } = await import('./connectionManager')
    expect(await fetchWsTicket()).toBe(ticket)
  })

  it.each([{}, { ticket: null }, { ticket: '  ' }, null])('refuses %j as an empty ticket', async (body) => {
    vi.stubGlobal('fetch', async () =>
      body === null
        ? new Response(null, { status: 204 })
        : new Response(JSON.stringify(body), { status: 200 }),
    )
    const { fetchWsTicket } = await import('./connectionManager')
    await expect(fetchWsTicket()).rejects.toThrow('empty ws ticket')
  })
})
