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

// Insertion order is the order of resubscription.
const subscribedConversationIds = new Set<number>()
const subscribedVoiceChannelIds = new Set<string>()
const listeners = new Set<Listener>()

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
  },
  onStop: () => subscribedConversationIds.clear(),
  sockets: realtimeSockets,
})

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
    if (id > 0) subscribedConversationIds.add(id)
    chatConnection.sendJson({ action: 'subscribe', conversation_id: id })
  },
  unsubscribeConversation(id: number) {
    subscribedConversationIds.delete(id)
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
