import { chatWsBaseUrl } from '../config'
import { registerSessionReset } from '../session/sessionReset'
import { chatRequest } from '../services/chatClient'
import { ConnectionCore, type ConnectionState } from './connectionCore'
import type { RealtimeEvent } from './mapServerEvent'
import { realtimeSockets } from './workerSockets'

export type { ConnectionState } from './connectionCore'
export type { RealtimeEvent } from './mapServerEvent'
export { mapServerEvent } from './mapServerEvent'

type Listener = (event: RealtimeEvent) => void
type SettledListener = (conversationIds: number[]) => void

// Insertion order is the order of resubscription.
const subscribedConversationIds = new Set<number>()
const subscribedVoiceChannelIds = new Set<string>()
const listeners = new Set<Listener>()
// A subscribe frame is not answered: a conversation's events are sure to be heard only once the
// service has taken its subscription on the socket that is open (`settle`). Each subscription has
// a number, so that an answer meant for an earlier one does not vouch for a later one.
const settledConversationIds = new Set<number>()
const subscriptionNumbers = new Map<number, number>()
let subscriptions = 0
const settledListeners = new Set<SettledListener>()

export async function fetchWsTicket(): Promise<string> {
  const answer = await chatRequest<{ ticket?: unknown } | undefined>('/v1/chat/ws-ticket', { method: 'POST' })
  const ticket = answer?.ticket == null ? '' : String(answer.ticket).trim()
  if (!ticket) throw new Error('empty ws ticket')
  return ticket
}

export function buildWsUrl(userId: string, ticket: string): string {
  const q = new URLSearchParams()
  q.set('user_id', userId)
  q.set('ws_ticket', ticket)
  return `${chatWsBaseUrl.replace(/\/+$/, '')}/api/v1/chat/ws?${q}`
}

function settleConversations(ids: number[]): void {
  const numbered = ids.map((id) => [id, subscriptionNumbers.get(id)] as const)
  if (numbered.length === 0) return
  void chatConnection.settle().then((taken) => {
    if (!taken) return
    const settled = numbered.filter(([id, n]) => n !== undefined && subscriptionNumbers.get(id) === n).map(([id]) => id)
    for (const id of settled) settledConversationIds.add(id)
    if (settled.length > 0) for (const l of [...settledListeners]) l(settled)
  })
}

function forgetSubscription(id: number): void {
  subscriptionNumbers.delete(id)
  settledConversationIds.delete(id)
}

export function dispatchRealtimeEvent(event: RealtimeEvent): void {
  for (const l of [...listeners]) l(event)
}

export const chatConnection = new ConnectionCore({
  fetchTicket: fetchWsTicket,
  buildUrl: buildWsUrl,
  onEvent: dispatchRealtimeEvent,
  onResubscribe: (send) => {
    for (const id of subscribedConversationIds) send({ action: 'subscribe', conversation_id: id })
    for (const id of subscribedVoiceChannelIds) send({ action: 'subscribe_voice_channel', community_id: id })
    settleConversations([...subscribedConversationIds])
  },
  onStop: () => {
    for (const id of subscribedConversationIds) forgetSubscription(id)
    subscribedConversationIds.clear()
  },
  sockets: realtimeSockets,
})

// What the service took on a socket is gone with it.
chatConnection.onStateChange((state) => {
  if (state !== 'connected') settledConversationIds.clear()
})

/** Whether the service has taken the conversation's subscription on the socket that is open. */
export function isConversationSettled(id: number): boolean {
  return settledConversationIds.has(id)
}

/** Told the conversations whose subscriptions the service has just taken. */
export function onConversationsSettled(listener: SettledListener): () => void {
  settledListeners.add(listener)
  return () => settledListeners.delete(listener)
}

export function onRealtimeEvent(listener: Listener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function getSubscribedConversationIds(): number[] {
  return [...subscribedConversationIds]
}

export function getSubscribedVoiceChannelIds(): string[] {
  return [...subscribedVoiceChannelIds]
}

export const messengerRealtime = {
  subscribe: onRealtimeEvent,
  connect: (userId: string) => chatConnection.start(userId),
  disconnect: () => chatConnection.stop(),
  subscribeConversation(id: number) {
    if (id > 0) {
      subscribedConversationIds.add(id)
      settledConversationIds.delete(id)
      subscriptionNumbers.set(id, ++subscriptions)
    }
    const sent = chatConnection.sendJson({ action: 'subscribe', conversation_id: id })
    if (sent && id > 0) settleConversations([id])
  },
  unsubscribeConversation(id: number) {
    subscribedConversationIds.delete(id)
    forgetSubscription(id)
    chatConnection.sendJson({ action: 'unsubscribe', conversation_id: id })
  },
  subscribeVoiceChannel(id: string) {
    if (id) subscribedVoiceChannelIds.add(id)
    chatConnection.sendJson({ action: 'subscribe_voice_channel', community_id: id })
  },
  unsubscribeVoiceChannel(id: string) {
    subscribedVoiceChannelIds.delete(id)
    chatConnection.sendJson({ action: 'unsubscribe_voice_channel', community_id: id })
  },
  /**
   * Forgets every voice channel followed. A plain stop keeps them for the next start of the same
   * session; the end of a session (sign-out, a guest's end, another invite) must not hand them to
   * the next one.
   */
  forgetVoiceChannels() {
    for (const id of [...subscribedVoiceChannelIds]) messengerRealtime.unsubscribeVoiceChannel(id)
  },
  getState: (): ConnectionState => chatConnection.getState(),
  onStateChange: (l: (s: ConnectionState) => void) => chatConnection.onStateChange(l),
}

// Sign-out and the cache reset close the socket before any store empties, so that no event fills
// one again meanwhile. Only the call's hang-up, installed later and also first, goes before it.
registerSessionReset(
  'realtime',
  () => {
    messengerRealtime.forgetVoiceChannels()
    messengerRealtime.disconnect()
  },
  { first: true },
)
