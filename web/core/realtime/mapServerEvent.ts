// The service's socket frames in the client's own event form.

export interface RealtimeEvent<T = unknown> {
  type: string
  payload: T
}

type Data = Record<string, unknown>

const isObject = (v: unknown): v is Data => typeof v === 'object' && v !== null
const text = (v: unknown) => (typeof v === 'string' ? v : '')
const num = (v: unknown) => Number(v)

const asIs = new Map<string, string>([
  ['chat.message.created', 'message.created'],
  ['chat.message.updated', 'message.updated'],
  ['chat.reaction.updated', 'reaction.updated'],
  ['chat.conversation.updated', 'conversation.updated'],
  ['call.invite', 'call.invite'],
  ['call.ringing', 'call.ringing'],
  ['call.accept', 'call.accept'],
  ['call.reject', 'call.reject'],
  ['call.hang_up', 'call.hang_up'],
  ['call.timeout', 'call.timeout'],
  ['call.busy', 'call.busy'],
  ['call.error', 'call.error'],
  ['call.participant_joined', 'call.participant_joined'],
  ['call.participant_left', 'call.participant_left'],
])

const shaped: Record<string, [string, (d: Data) => unknown]> = {
  'chat.message.deleted': [
    'message.deleted',
    (d) => ({ conversationId: num(d.conversation_id), messageId: num(d.message_id) }),
  ],
  'chat.message.read': [
    'message.read',
    (d) => ({
      conversationId: num(d.conversation_id),
      messageId: num(d.message_id),
      userId: text(d.user_id),
    }),
  ],
  'chat.message.listened': [
    'message.listened',
    (d) => ({ conversationId: num(d.conversation_id), messageId: num(d.message_id) }),
  ],
  'chat.conversation.deleted': ['conversation.deleted', (d) => ({ conversationId: num(d.conversation_id) })],
  'chat.user.online': ['user.online', (d) => ({ userId: text(d.user_id) })],
  'chat.user.offline': [
    'user.offline',
    (d) =>
      typeof d.last_seen_at === 'string'
        ? { userId: text(d.user_id), lastSeenAt: d.last_seen_at }
        : { userId: text(d.user_id) },
  ],
  'chat.user.typing': [
    'typing.started',
    (d) => ({ conversationId: num(d.conversation_id), userId: text(d.user_id) }),
  ],
  'chat.user.stopped_typing': [
    'typing.stopped',
    (d) => ({ conversationId: num(d.conversation_id), userId: text(d.user_id) }),
  ],
  'user.profile.updated': ['user.profile.updated', (d) => ({ userId: text(d.user_id) })],
  'voice.participants.update': [
    'voice.participants.update',
    (d) => ({
      channelId: text(d.channel_id),
      users: Array.isArray(d.users) ? d.users.map((u) => String(u)).filter((u) => u !== '') : [],
    }),
  ],
  'contacts.request.incoming': ['contacts.request.incoming', (d) => ({ requestId: num(d.request_id) })],
  'contacts.edge.incoming': ['contacts.edge.incoming', (d) => ({ ownerId: text(d.owner_id) })],
}

export function mapServerEvent(event: string, data: unknown): RealtimeEvent | null {
  if (event === 'contacts.book.invalidate') return { type: 'contacts.book.invalidate', payload: undefined }
  if (event === 'pong') return null // the answer to the heartbeat's ping: proof of life only
  const same = asIs.get(event)
  if (same !== undefined) return isObject(data) ? { type: same, payload: data } : null
  const rule = shaped[event]
  if (rule) return isObject(data) ? { type: rule[0], payload: rule[1](data) } : null
  console.warn('[chat-core] unhandled ws event: ' + event)
  return null
}

/** A text frame → its event name and data, or null for anything unreadable. */
export function readServerFrame(frame: unknown): { event: string; data: unknown } | null {
  if (typeof frame !== 'string') return null
  let value: unknown
  try {
    value = JSON.parse(frame)
  } catch {
    return null
  }
  if (!isObject(value) || typeof value.event !== 'string') return null
  return { event: value.event, data: value.data }
}

/** A text frame → the event it carries, or null for anything unreadable. */
export function parseServerFrame(frame: unknown): RealtimeEvent | null {
  const read = readServerFrame(frame)
  return read && mapServerEvent(read.event, read.data)
}
