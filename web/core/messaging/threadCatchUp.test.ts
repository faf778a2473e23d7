import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { refreshAfterReconnect } from '../chatRealtime/useChatRealtime'
import { messengerRealtime } from '../realtime/connectionManager'
import { CATCH_UP_PAGES, catchUpThread, isThreadLapsed } from './threadCatchUp'
import { followConversation, unfollowConversation } from './threadFollow'
import { loadInitial } from './threadLoads'
import { sendTextMessage } from './threadSends'
import { applyMessageCreated, getStatus, getThread } from './threadStore'
import { ALICE, flush, held, json, page, rec, refuse, setUpThreads, type Kit, type Request } from './threadTestKit'

let kit: Kit
const PAGE = 'GET /v1/chat/conversations/1/messages'
const ids = () => getThread(1).map((m) => m.id)
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i)

/** The service's history of conversation 1, ids `1..last`, answered page by page as it does. */
function history(last: number) {
  return (req: Request) => {
    const before = Number(req.url.searchParams.get('before_id') ?? 0)
    const top = before > 0 ? Math.min(before - 1, last) : last
    const from = Math.max(1, top - 49)
    return page(top >= from ? range(from, top) : [], from > 1)
  }
}

beforeEach(async () => {
  kit = await setUpThreads()
  kit.route('PUT /v1/chat/conversations/1/read', () => json({}))
})

afterEach(async () => {
  await flush()
  vi.unstubAllGlobals()
})

/** Conversation 1 opened once (its newest page of `upTo`), then left. */
async function openedAndLeft(upTo: number): Promise<void> {
  kit.route(PAGE, history(upTo))
  await loadInitial(1)
  followConversation(1)
  unfollowConversation(1)
}

describe('a conversation followed again', () => {
  it('gets what was written while it was not subscribed, in order, once each, its older part kept', async () => {
    await openedAndLeft(60)
    expect(ids()).toEqual(range(11, 60))
    expect(getStatus(1).hasMore).toBe(true)
    // 61 came over the socket all the same (a direct chat reaches every participant)
    await applyMessageCreated(rec(61))
    kit.route(PAGE, history(63))
    followConversation(1)
    await flush()
    expect(ids()).toEqual(range(11, 63))
    expect(getStatus(1).hasMore).toBe(true)
    expect(isThreadLapsed(1)).toBe(false)
    expect(await kit.cachedIds()).toEqual(range(11, 63))
  })

  it('one that stayed subscribed asks the service nothing', async () => {
    kit.route(PAGE, history(10))
    await loadInitial(1)
    followConversation(1)
    const asked = kit.count(PAGE)
    followConversation(1)
    await catchUpThread(1)
    expect(kit.count(PAGE)).toBe(asked)
  })

  it('more than a page meanwhile: the pages before the newest are fetched until they reach what is shown', async () => {
    await openedAndLeft(20)
    kit.route(PAGE, history(140))
    followConversation(1)
    await flush(10)
    expect(ids()).toEqual(range(1, 140))
    expect(
      kit.requests.filter((r) => r.key === PAGE).map((r) => r.url.searchParams.get('before_id')),
    ).toEqual([null, null, '91', '41'])
    expect(getStatus(1).hasMore).toBe(false)
  })

  it('too much meanwhile: the thread goes on from the pages fetched, its unsent message kept', async () => {
    await openedAndLeft(20)
    kit.route('POST /v1/chat/conversations/1/messages', () => refuse('Сервис недоступен', 503))
    await sendTextMessage(1, 'не ушло')
    const last = 20 + CATCH_UP_PAGES * 50 + 30
    kit.route(PAGE, history(last))
    followConversation(1)
    await flush(30)
    const shown = getThread(1)
    expect(shown.filter((m) => m.status !== 'failed').map((m) => m.id)).toEqual(
      range(last - CATCH_UP_PAGES * 50 + 1, last),
    )
    expect(shown.filter((m) => m.status === 'failed').map((m) => m.content)).toEqual(['не ушло'])
    expect(getStatus(1).hasMore).toBe(true)
  })

  it('a catch-up that fails is tried again at the next following', async () => {
    await openedAndLeft(5)
    kit.route(PAGE, () => Promise.reject(new TypeError('Failed to fetch')))
    followConversation(1)
    await flush()
    expect(isThreadLapsed(1)).toBe(true)
    unfollowConversation(1)
    kit.route(PAGE, history(7))
    followConversation(1)
    await flush()
    expect(ids()).toEqual(range(1, 7))
  })

  it('an answer that comes after the person scrolled or sent meanwhile lands in order, replacing nothing', async () => {
    await openedAndLeft(3)
    const answer = held()
    kit.route(PAGE, () => answer.promise)
    followConversation(1)
    await flush()
    const kept = getThread(1)[0]
    await applyMessageCreated(rec(5))
    answer.release(page([2, 3, 4, 5], true))
    await flush()
    expect(ids()).toEqual([1, 2, 3, 4, 5])
    expect(getThread(1)[0]).toBe(kept)
  })
})

describe('after a lost connection', () => {
  it('the subscribed thread reloads at once; a loaded one not subscribed catches up when followed', async () => {
    kit.route('PUT /v1/chat/conversations/2/read', () => json({}))
    kit.route('GET /v1/chat/conversations/2/messages', () =>
      json({ data: [rec(100, { conversation_id: 2 })], meta: { has_more: false } }),
    )
    await loadInitial(2)
    kit.route(PAGE, history(3))
    await loadInitial(1)
    messengerRealtime.subscribeConversation(1)

    kit.route(PAGE, history(4))
    kit.route('GET /v1/chat/conversations/2/messages', () =>
      json({ data: [rec(100, { conversation_id: 2 }), rec(101, { conversation_id: 2 })], meta: {} }),
    )
    await refreshAfterReconnect(async () => undefined)
    expect(ids()).toEqual([1, 2, 3, 4])
    expect(getThread(2).map((m) => m.id)).toEqual([100])
    expect(isThreadLapsed(2)).toBe(true)

    followConversation(2)
    await flush()
    expect(getThread(2).map((m) => m.id)).toEqual([100, 101])
    messengerRealtime.unsubscribeConversation(1)
    messengerRealtime.unsubscribeConversation(2)
  })
})

/** The page's sockets, opened and answered by the test. */
class ScriptedSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3
  static last: ScriptedSocket | null = null
  readyState = ScriptedSocket.CONNECTING
  sent: unknown[] = []
  onopen: (() => void) | null = null
  onmessage: ((e: { data: string }) => void) | null = null
  onclose: ((e: { code: number; reason: string; wasClean: boolean }) => void) | null = null
  onerror: (() => void) | null = null
  constructor(readonly url: string) {
    ScriptedSocket.last = this
  }
  send(text: string) {
    this.sent.push(JSON.parse(text))
  }
  open() {
    this.readyState = ScriptedSocket.OPEN
    this.onopen?.()
  }
  pong() {
    this.onmessage?.({ data: '{"event":"pong","data":{}}' })
  }
  close() {
    this.readyState = ScriptedSocket.CLOSED
    this.onclose?.({ code: 1000, reason: '', wasClean: true })
  }
}

const SUBSCRIBE_1 = { action: 'subscribe', conversation_id: 1 }
const PING = { action: 'ping' }

async function openSocket(): Promise<ScriptedSocket> {
  vi.stubGlobal('WebSocket', ScriptedSocket)
  kit.route('POST /v1/chat/ws-ticket', () => json({ ticket: 't' }))
  ScriptedSocket.last = null
  void messengerRealtime.connect(ALICE)
  await flush()
  const socket = ScriptedSocket.last!
  socket.open()
  return socket
}

describe('a newest page asked before the service took the subscription', () => {
  afterEach(() => {
    messengerRealtime.unsubscribeConversation(1)
    messengerRealtime.disconnect()
  })

  it('loaded before the socket opened: asked again once the service has the subscription', async () => {
    messengerRealtime.subscribeConversation(1)
    kit.route(PAGE, history(3))
    await loadInitial(1)
    const socket = await openSocket()
    expect(socket.sent).toEqual([SUBSCRIBE_1, PING])
    // 4 was written after that page and before the service took the subscription
    kit.route(PAGE, history(4))
    await flush()
    expect(kit.count(PAGE)).toBe(1)
    socket.pong()
    await flush()
    expect(ids()).toEqual([1, 2, 3, 4])
    expect(kit.count(PAGE)).toBe(2)
  })

  it('asked while the subscription was on its way: asked again once its answer is in; asked after, not', async () => {
    const socket = await openSocket()
    const answer = held()
    kit.route(PAGE, () => answer.promise)
    messengerRealtime.subscribeConversation(1)
    const loading = loadInitial(1)
    await flush()
    socket.pong() // taken before the first answer came back
    await flush()
    kit.route(PAGE, history(4))
    answer.release(page([1, 2, 3], false))
    await loading
    await flush()
    expect(ids()).toEqual([1, 2, 3, 4])
    expect(kit.count(PAGE)).toBe(2)

    // followed again on the same socket once taken: the next opening asks once
    messengerRealtime.unsubscribeConversation(1)
    messengerRealtime.subscribeConversation(1)
    socket.pong()
    await flush()
    const asked = kit.count(PAGE)
    await loadInitial(1)
    await flush()
    expect(kit.count(PAGE)).toBe(asked + 1)
  })

  it('followed again on an open socket: caught up once, after the service has the subscription', async () => {
    const socket = await openSocket()
    await openedAndLeft(3)
    kit.route(PAGE, history(5))
    const asked = kit.count(PAGE)
    followConversation(1)
    await flush()
    expect(kit.count(PAGE)).toBe(asked)
    socket.pong() // the first subscription's, taken and left
    socket.pong()
    await flush()
    expect(ids()).toEqual([1, 2, 3, 4, 5])
    expect(kit.count(PAGE)).toBe(asked + 1)
  })

  it('a pong meant for an earlier subscription vouches for no later one', async () => {
    const socket = await openSocket()
    kit.route(PAGE, history(3))
    messengerRealtime.subscribeConversation(1)
    messengerRealtime.unsubscribeConversation(1)
    messengerRealtime.subscribeConversation(1)
    await loadInitial(1)
    socket.pong() // the first subscription's
    await flush()
    expect(kit.count(PAGE)).toBe(1)
    socket.pong()
    await flush()
    expect(kit.count(PAGE)).toBe(2)
  })
})
