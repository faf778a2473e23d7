// Routes every realtime event to the stores it changes, in a fixed order: the conversation list,
// presence, profiles, the message threads, the call store, the contacts.
import type { Ref } from 'vue'
import { getDb, openedDb, type CacheDb } from '../db/db'
import type { RealtimeEvent } from '../realtime/connectionManager'
import { registerSessionReset } from '../session/sessionReset'
import { getUserId } from '../session/tokens'
import { useUserStore } from '../users/userStore'
import { invalidatePeerAvatar } from '../media/peerAvatars'
import { mapConversationDto, withPreviewFallback } from '../messaging/mapping'
import type { ChatMessage, Conversation } from '../messaging/models'
import {
  getActiveConversationId,
  patchConversationInList,
  removeConversationFromList,
  upsertConversationsInList,
} from '../messaging/conversations'
import { deleteConversationRow, markLastMessageReadRow, saveConversationRow } from '../messaging/rows'
import { setUserOffline, setUserOnline } from '../messaging/presence'
import { parseReactionEvent } from '../messaging/reactions'
import {
  inOnePass,
  applyMessageDeleted,
  applyMessageRead,
  applyMessageUpdated,
  applyReactionUpdate,
  markConversationRead,
  markMessageListenedLocal,
  noteArrivals,
  stageMessageCreatedOn,
  type ApplyMessage,
} from '../messaging/threadStore'
import { loadContacts } from '../contacts/useContacts'
import { notifyNewMessages } from '../notifications/messageNotifications'
import { refreshNotificationsPanel } from '../notifications/notificationsPanel'
import { handleCallEvent } from './callEvents'
import { playMessageSound } from './messageSound'

type Data = Record<string, unknown>

let conversationList: Ref<Conversation[]> | null = null
let afterRead: (() => unknown) | null = null

// The viewer of the bound session, read once: a burst would otherwise read the storage once an event.
let viewer: string | null | undefined

function currentViewer(): string | null {
  if (viewer === undefined) viewer = getUserId()
  return viewer
}

/** Set by the realtime composable at mount: the list the events change and the refresh after a read mark. */
export function bindConversationList(list: Ref<Conversation[]> | null, onRead: (() => unknown) | null): void {
  // updates for the list of the layout that goes (at sign-out) reach neither it nor the cache
  listUpdates.clear()
  applyListUpdates()
  conversationList = list
  afterRead = onRead
  viewer = undefined
}

registerSessionReset('chatRealtime', () => bindConversationList(null, null))

const ignore = () => undefined

// The cached row follows the list: the voice message was listened to. Whether it was also read
// arrives as its own read event.
async function markLastMessageListenedRow(conversationId: number, messageId: number): Promise<void> {
  const db = await getDb()
  await db.execute(
    'UPDATE conversations SET last_message_is_listened = 1 WHERE id = ? AND last_message_id = ?',
    [conversationId, messageId],
  )
}

// The service follows every new message with an update of its conversation: during a burst the
// list takes the updates of a frame at once (the last of each conversation), sorted and stored
// once, instead of once a message.
const LIST_UPDATE_MS = 16
const listUpdates = new Map<number, Conversation>()
let listUpdatesTaken: Array<() => void> = []
let listTimer: ReturnType<typeof setTimeout> | null = null

function applyListUpdates(): void {
  if (listTimer !== null) clearTimeout(listTimer)
  listTimer = null
  const list = conversationList
  const updates = [...listUpdates.values()]
  const taken = listUpdatesTaken
  listUpdates.clear()
  listUpdatesTaken = []
  if (list && updates.length > 0) {
    for (const c of updates) saveConversationRow(c).catch(ignore)
    list.value = upsertConversationsInList(list.value, updates)
  }
  for (const done of taken) done()
}

/** Queues a conversation's update for the list; false when the event carries none. */
function queueListUpdate(p: Data, done: (() => void) | undefined): boolean {
  const id = Number(p.id)
  if (!conversationList || !Number.isFinite(id) || id <= 0) return false
  listUpdates.set(id, withPreviewFallback(mapConversationDto(p)))
  if (done) listUpdatesTaken.push(done)
  listTimer ??= setTimeout(applyListUpdates, LIST_UPDATE_MS)
  return true
}

function applyToList(event: RealtimeEvent, viewer: string | null): void {
  const list = conversationList
  if (!list) return
  const p = event.payload as Data
  // every other change of the list comes after the updates before it
  if (listUpdates.size > 0 && event.type !== 'conversation.updated') applyListUpdates()
  switch (event.type) {
    case 'conversation.deleted': {
      const id = p.conversationId as number
      deleteConversationRow(id).catch(ignore)
      list.value = removeConversationFromList(list.value, id)
      return
    }
    case 'message.read': {
      const { conversationId, messageId, userId } = p as {
        conversationId: number
        messageId: number
        userId: string
      }
      if (userId === viewer) return
      const c = list.value.find((x) => x.id === conversationId)
      if (!c || c.lastMessageId == null || c.lastMessageId > messageId) return
      if (c.lastMessageSenderId !== viewer || c.lastMessageReadByOthers) return
      markLastMessageReadRow(conversationId, c.lastMessageId).catch(ignore)
      list.value = patchConversationInList(list.value, conversationId, { lastMessageReadByOthers: true })
      return
    }
    case 'message.listened': {
      const { conversationId, messageId } = p as { conversationId: number; messageId: number }
      const c = list.value.find((x) => x.id === conversationId)
      if (!c || c.lastMessageId !== messageId || c.lastMessageIsListened) return
      markLastMessageListenedRow(conversationId, messageId).catch(ignore)
      list.value = patchConversationInList(list.value, conversationId, { lastMessageIsListened: true })
      return
    }
  }
}

/** Sound, notifications and the read mark of the new messages one pass put into their threads:
 * after they are stored, without holding up the rest. A burst sounds once. */
function followUpCreated(applied: ReadonlyArray<readonly [ChatMessage, string | null]>): void {
  const incoming = applied.filter(([m, viewer]) => viewer !== null && m.senderId !== viewer).map(([m]) => m)
  if (incoming.length === 0) return
  const list = conversationList?.value
  const names = new Map<number, string>()
  const nameOf = (id: number) => {
    let name = names.get(id)
    if (name === undefined) names.set(id, (name = list?.find((c) => c.id === id)?.name.trim() ?? ''))
    return name
  }
  playMessageSound()
  notifyNewMessages(incoming.map((m) => [m, nameOf(m.conversationId)] as const)).catch((e) =>
    console.warn('[chat-realtime] notification failed:', e),
  )
  const active = getActiveConversationId()
  if (active === null || !incoming.some((m) => m.conversationId === active) || !document.hasFocus()) return
  void markReadOnce(active).catch(ignore)
}

// The open chat's read mark covers the whole conversation: while one is on its way, the messages
// of a burst ask for one more after it (with its refresh), not one each.
const readMarks = new Map<number, { again: boolean }>()

async function markReadOnce(conversationId: number): Promise<void> {
  const running = readMarks.get(conversationId)
  if (running) {
    running.again = true
    return
  }
  const mark = { again: false }
  readMarks.set(conversationId, mark)
  try {
    do {
      mark.again = false
      try {
        await markConversationRead(conversationId)
      } catch {
        continue
      }
      await afterRead?.()
    } while (mark.again)
  } finally {
    readMarks.delete(conversationId)
  }
}

async function applyToThreads(event: RealtimeEvent): Promise<void> {
  const p = event.payload as Data
  switch (event.type) {
    case 'message.updated':
      await applyMessageUpdated(p)
      return
    case 'message.deleted':
      await applyMessageDeleted(p.conversationId as number, p.messageId as number)
      return
    case 'message.read':
      await applyMessageRead(p as { conversationId: number; messageId: number; userId: string })
      return
    case 'message.listened':
      await markMessageListenedLocal(p.conversationId as number, p.messageId as number)
      return
    case 'reaction.updated': {
      const r = parseReactionEvent(p)
      if (r) await applyReactionUpdate(r.conversation_id, r.message_id, r.reactions)
      return
    }
  }
}

// The socket hands events over without waiting, and storing one takes awaited writes: thread
// changes are applied strictly one after another, so that a deletion, edit or reaction that
// arrives while its message is still being stored is not overtaken by it. A new message only
// queues its row before the next event may start: a burst of them goes to the cache in a few
// batches instead of one commit each, and each joins its thread, in arrival order, once its row is
// committed. Every other event waits until all before it are in their threads.
const THREAD_EVENTS = new Set([
  'message.created',
  'message.updated',
  'message.deleted',
  'message.read',
  'message.listened',
  'reaction.updated',
])
/** Settles once every earlier event has queued its writes. */
let queuedTail: Promise<unknown> = Promise.resolve()
/** Settles once every earlier event has changed its threads. */
let appliedTail: Promise<unknown> = Promise.resolve()
/** Events whose writes are not queued yet. */
let waitingToQueue = 0

/** A new message on its way into its thread. */
interface Arrival {
  apply: ApplyMessage | null
  state: 'waiting' | 'stored' | 'failed'
  viewer: string | null
  /** Called once the message is in its thread, or was left out. */
  done: (() => void) | undefined
}

/**
 * New messages that came one after another, with no other thread event between them. They join
 * their threads in arrival order, each once its row is committed; the rows one batch committed
 * join in one pass, so the views redraw once a batch rather than once a message.
 */
interface Run {
  arrivals: Arrival[]
  next: number
  /** Every thread event before the run has been applied. */
  started: boolean
  /** A later thread event waits for the run; no message joins it any more. */
  closed: boolean
  scheduled: boolean
  finish: () => void
}

let openRun: Run | null = null

function closeRun(): void {
  const run = openRun
  if (!run) return
  openRun = null
  run.closed = true
  if (run.started && run.next === run.arrivals.length) run.finish()
}

function drain(run: Run): void {
  run.scheduled = false
  const ready: Arrival[] = []
  while (run.next < run.arrivals.length && run.arrivals[run.next]!.state !== 'waiting') {
    ready.push(run.arrivals[run.next++]!)
  }
  if (run.next === run.arrivals.length) {
    run.arrivals = []
    run.next = 0
  }
  const applied: Array<[ChatMessage, string | null]> = []
  noteArrivals(-ready.length)
  inOnePass(() => {
    for (const a of ready) {
      try {
        // a message that cannot be stored leaves its thread as it was
        if (a.state === 'stored' && a.apply) applied.push([a.apply(), a.viewer])
      } catch {
        // nor does one that cannot be put into it
      }
      a.done?.()
    }
  })
  followUpCreated(applied)
  if (run.closed && run.arrivals.length === 0) run.finish()
}

// Rows of one batch are answered together: their arrivals turn ready in the same round of
// microtasks, and one drain after that round takes them all.
function markReady(run: Run, a: Arrival, state: Arrival['state']): void {
  a.state = state
  if (!run.started || run.scheduled) return
  run.scheduled = true
  queueMicrotask(() => drain(run))
}

function inArrivalOrder(run: () => Promise<void>): Promise<unknown> {
  closeRun()
  waitingToQueue++
  const next = Promise.all([queuedTail, appliedTail]).then(run)
  queuedTail = appliedTail = next.catch(ignore).finally(() => waitingToQueue--)
  return next
}

function joinRun(): Run {
  if (openRun) return openRun
  let finish!: () => void
  const finished = new Promise<void>((resolve) => (finish = resolve))
  const run: Run = { arrivals: [], next: 0, started: false, closed: false, scheduled: false, finish }
  void appliedTail.then(() => {
    run.started = true
    drain(run)
  })
  appliedTail = finished
  openRun = run
  return run
}

function createdInArrivalOrder(payload: Data, viewer: string | null, done?: () => void): void {
  // With nothing before it waiting and the cache open, the row is queued right here, in the
  // socket's turn: a burst then fills one batch.
  const db = waitingToQueue === 0 ? openedDb() : null
  const run = joinRun()
  const a: Arrival = { apply: null, state: 'waiting', viewer, done }
  run.arrivals.push(a)
  noteArrivals(1)
  const stage = (cache: CacheDb) => {
    try {
      a.apply = stageMessageCreatedOn(cache, payload, viewer ?? '', (ok) =>
        markReady(run, a, ok ? 'stored' : 'failed'),
      )
      // not a message: nothing to store, nothing to show
      if (!a.apply) markReady(run, a, 'failed')
    } catch {
      markReady(run, a, 'failed')
    }
  }
  if (db) return stage(db)
  waitingToQueue++
  const staged = queuedTail.then(() => getDb().then(stage)).finally(() => waitingToQueue--)
  queuedTail = staged.catch(ignore)
  staged.catch(() => markReady(run, a, 'failed'))
}

function applyToContacts(event: RealtimeEvent): void {
  switch (event.type) {
    case 'contacts.book.invalidate':
      loadContacts(true).catch(ignore)
      return
    case 'contacts.request.incoming':
    case 'contacts.edge.incoming':
      loadContacts(true).catch(ignore)
      refreshNotificationsPanel(true).catch(ignore)
      return
  }
}

/** Never rejects. Resolves once the event's stores have taken it in. */
export function handleRealtimeEvent(event: RealtimeEvent): Promise<void> {
  return new Promise((resolve) => takeRealtimeEvent(event, resolve))
}

/**
 * handleRealtimeEvent for the socket, which waits for nothing: no promise is made for an event.
 * `done`, when given, is called once the event's stores have taken it in.
 */
export function takeRealtimeEvent(event: RealtimeEvent, done?: () => void): void {
  const viewer = currentViewer()
  const p = event.payload as Data
  let listTakes = false
  try {
    if (event.type === 'conversation.updated') listTakes = queueListUpdate(p, done)
    else applyToList(event, viewer)
  } catch (e) {
    console.warn('[chat-realtime] conversation list update failed:', e)
  }
  switch (event.type) {
    case 'user.online':
      setUserOnline(p.userId as string)
      return done?.()
    case 'user.offline':
      setUserOffline(p.userId as string, (p.lastSeenAt as string | undefined) ?? null)
      return done?.()
    case 'user.profile.updated':
      useUserStore().invalidate(p.userId as string)
      invalidatePeerAvatar(p.userId as string)
      return done?.()
  }
  // The call store and the contacts act on none of the thread events: they need not wait for them.
  if (event.type === 'message.created') createdInArrivalOrder(p, viewer, done)
  else if (THREAD_EVENTS.has(event.type)) {
    // a change that cannot be stored leaves its thread as it was; the other steps still run
    const applied = inArrivalOrder(() => applyToThreads(event)).catch(ignore)
    if (done) void applied.then(done)
  }
  handleCallEvent(event)
  applyToContacts(event)
  if (!THREAD_EVENTS.has(event.type) && !listTakes) done?.()
}
