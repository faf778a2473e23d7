import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  buildWsUrl,
  chatConnection,
  fetchWsTicket,
  isConversationSettled,
  messengerRealtime,
  type ConnectionState,
  type RealtimeEvent,
} from '@/core/realtime/connectionManager'
import { control, SERVICE, signIn } from './service'

let events: RealtimeEvent[]
let states: ConnectionState[]
let sent: string[]
let stops: Array<() => void>

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  events = []
  states = []
  sent = []
  const send = WebSocket.prototype.send
  vi.spyOn(WebSocket.prototype, 'send').mockImplementation(function (this: WebSocket, data) {
    sent.push(String(data))
    return send.call(this, data)
  })
  stops = [
    messengerRealtime.subscribe((e) => events.push(e)),
    chatConnection.onStateChange((s) => states.push(s)),
  ]
})

afterEach(() => {
  messengerRealtime.disconnect()
  messengerRealtime.unsubscribeVoiceChannel('3')
  stops.forEach((s) => s())
})

const until = (what: () => boolean, timeout = 15_000) =>
  vi.waitFor(() => expect(what()).toBe(true), { timeout, interval: 20 })

describe('ticket and address', () => {
  it('a ticket from the service opens the socket at the address built from it, once', async () => {
    const s = await signIn('alice')
    const ticket = await fetchWsTicket()
    expect(ticket).toMatch(/\S/)
    const url = buildWsUrl(s.user_id, ticket)
    const wsBase = SERVICE.replace(/^http/, 'ws')
    expect(url).toBe(`${wsBase}/api/v1/chat/ws?user_id=${s.user_id}&ws_ticket=${encodeURIComponent(ticket)}`)
    const open = (address: string) =>
      new Promise<string>((resolve) => {
        const ws = new WebSocket(address)
        let opened = false
        ws.onopen = () => {
          opened = true
          resolve('open')
          ws.close()
        }
        ws.onclose = () => resolve(opened ? 'open' : 'refused')
      })
    expect(await open(url)).toBe('open')
    expect(await open(url)).toBe('refused') // a ticket opens one socket
  })

  it('a user id and ticket with reserved characters reach the service as they are', () => {
    const url = new URL(buildWsUrl('u&1 =?', 't/+&'))
    expect(url.pathname).toBe('/api/v1/chat/ws')
    expect([...url.searchParams]).toEqual([
      ['user_id', 'u&1 =?'],
      ['ws_ticket', 't/+&'],
    ])
  })

  it('without a session the ticket request fails with the service error', async () => {
    await expect(fetchWsTicket()).rejects.toMatchObject({ name: 'ChatApiError', status: 401 })
  })
})

describe('realtime connection', () => {
  it('connects with a ticket, resubscribes what was asked while closed, and delivers mapped events', async () => {
    const s = await signIn('alice')
    messengerRealtime.subscribeConversation(4)
    messengerRealtime.subscribeVoiceChannel('3')
    expect(sent).toEqual([]) // nothing is sent while closed
    await messengerRealtime.connect(s.user_id)
    await until(() => chatConnection.getState() === 'connected')
    expect(states).toEqual(['disconnected', 'connecting', 'connected'])
    await until(() => sent.length === 3)
    // the ping after them comes back once the service has taken them
    expect(sent.map((f) => JSON.parse(f))).toEqual([
      { action: 'subscribe', conversation_id: 4 },
      { action: 'subscribe_voice_channel', community_id: '3' },
      { action: 'ping' },
    ])
    await until(() => isConversationSettled(4))

    await control('messages', { conversation_id: 4, login: 'bob', body: 'привет каналу' })
    await until(() => events.some((e) => e.type === 'message.created'))
    const created = events.find((e) => e.type === 'message.created')!.payload as Record<string, unknown>
    expect(created.body ?? created.content).toBe('привет каналу')
  })

  it('drops frames without an event, bad JSON and unknown events; reads numeric ids given as text', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = await signIn('alice')
    await messengerRealtime.connect(s.user_id)
    await until(() => chatConnection.getState() === 'connected')
    await control('ws/push', { login: 'alice', raw: '{not json' })
    await control('ws/push', { login: 'alice', raw: JSON.stringify({ data: { x: 1 } }) })
    await control('ws/push', { login: 'alice', event: 'chat.something.new', data: {} })
    await control('ws/push', {
      login: 'alice',
      event: 'chat.message.deleted',
      data: { conversation_id: '7', message_id: 12 },
    })
    await control('ws/push', {
      login: 'alice',
      event: 'chat.message.deleted',
      data: { conversation_id: 7, message_id: '13' },
    })
    await until(() => events.length === 2)
    expect(events).toEqual([
      { type: 'message.deleted', payload: { conversationId: 7, messageId: 12 } },
      { type: 'message.deleted', payload: { conversationId: 7, messageId: 13 } },
    ])
    expect(warn).toHaveBeenCalledWith('[chat-core] unhandled ws event: chat.something.new')
  })

  it('a service restart: reconnecting, then connected again with the subscriptions in order, once', async () => {
    const s = await signIn('alice')
    messengerRealtime.subscribeConversation(4)
    messengerRealtime.subscribeConversation(1)
    await messengerRealtime.connect(s.user_id)
    await until(() => chatConnection.getState() === 'connected')
    sent.length = 0
    states.length = 0
    await control('ws/refuse', { ms: 2500 })
    await control('ws/drop', { login: 'alice', code: 1012 })
    await until(() => chatConnection.getState() === 'reconnecting')
    await until(() => chatConnection.getState() === 'connected', 20_000)
    const refreshSignals = states.filter((st, i) => st === 'connected' && states[i - 1] === 'reconnecting')
    expect(refreshSignals).toHaveLength(1)
    expect(states[0]).toBe('reconnecting')
    await until(() => sent.length >= 3)
    expect(sent.map((f) => JSON.parse(f))).toEqual([
      { action: 'subscribe', conversation_id: 4 },
      { action: 'subscribe', conversation_id: 1 },
      { action: 'ping' },
    ])
    await until(() => isConversationSettled(4) && isConversationSettled(1))
    await control('messages', { conversation_id: 4, login: 'bob', body: 'после перезапуска' })
    await until(() => events.some((e) => e.type === 'message.created'))
  }, 30_000)

  it('stop forgets the conversations but keeps the voice channels for the next start', async () => {
    const s = await signIn('alice')
    messengerRealtime.subscribeConversation(4)
    messengerRealtime.subscribeVoiceChannel('3')
    await messengerRealtime.connect(s.user_id)
    await until(() => sent.length === 3)
    messengerRealtime.disconnect()
    expect(isConversationSettled(4)).toBe(false)
    expect(chatConnection.getState()).toBe('disconnected')
    sent.length = 0
    await messengerRealtime.connect(s.user_id)
    await until(() => chatConnection.getState() === 'connected')
    await until(() => sent.length === 1)
    expect(JSON.parse(sent[0])).toEqual({ action: 'subscribe_voice_channel', community_id: '3' })
  })
})
