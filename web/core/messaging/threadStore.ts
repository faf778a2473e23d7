// The message threads of every opened conversation, keyed by conversation id, and the changes
// that reach them from the realtime socket. A thread is a plain array in ascending order that is
// replaced on every change, so views that read it update and the messages stay unproxied.
import { shallowReactive } from 'vue'
import { getDb, type CacheDb } from '../db/db'
import { clearConversationApi } from '../services/conversations'
import { registerSessionReset } from '../session/sessionReset'
import { releaseMessageUrls } from './localMedia'
import { markReadApi, viewerId } from './threadApi'
import { mapMessageRecord, normalizeMessageRecord } from './mapping'
import { queueMessageRow } from './rows'
import { isLocalMessageId, type Attachment, type ChatMessage, type Reaction } from './models'
import {
  clearConversationRows,
  deleteMessageRow,
  markListenedRow,
  markOwnRowsRead,
  replaceReactionRows,
  storeMessageRow,
  updateContentRow,
  updateTranscriptRow,
} from './threadRows'

export { markListenedApi, requestTranscription } from './threadApi'

export interface ThreadStatus {
  hasMore: boolean
  loading: boolean
  loadingOlder: boolean
  error: string | null
}

const IDLE: ThreadStatus = Object.freeze({ hasMore: false, loading: false, loadingOlder: false, error: null })
const EMPTY: readonly ChatMessage[] = Object.freeze([])

const threads = shallowReactive(new Map<number, readonly ChatMessage[]>())
const statuses = shallowReactive(new Map<number, ThreadStatus>())
/** Conversations whose newest page came from the service at least once. */
const loaded = new Set<number>()

// Answers that arrive late must not land in a newer state. Every answer checks, after each wait,
// that the session (a sign-out ends it) and the conversation's history (a clear ends it) are the
// ones it was asked under, and a newest page applies only when no later newest page was applied.
let session = 0
const histories = new Map<number, number>()
const newestAsked = new Map<number, number>()
const newestApplied = new Map<number, number>()
/** Ids that left a thread; a page asked for before they left must not bring them back. */
const removed = new Map<number, Set<number>>()
const inFlight = new Map<string, Promise<unknown>>()

registerSessionReset('message threads', () => {
  session++
  arriving = 0
  for (const thread of threads.values()) releaseMessageUrls(thread)
  threads.clear()
  statuses.clear()
  loaded.clear()
  histories.clear()
  newestAsked.clear()
  newestApplied.clear()
  removed.clear()
  inFlight.clear()
})

// ---- state ------------------------------------------------------------------------------------

export function getThread(id: number): readonly ChatMessage[] {
  return passThreads?.get(id) ?? threads.get(id) ?? EMPTY
}

export function hasThread(id: number): boolean {
  return passThreads?.has(id) === true || threads.has(id)
}

export function setThread(id: number, messages: readonly ChatMessage[]): void {
  if (passThreads) passThreads.set(id, messages)
  else threads.set(id, messages)
}

export function getStatus(id: number): ThreadStatus {
  return statuses.get(id) ?? IDLE
}

export function patchStatus(id: number, fields: Partial<ThreadStatus>): void {
  statuses.set(id, { ...getStatus(id), ...fields })
}

export function isConversationLoaded(id: number): boolean {
  return loaded.has(id)
}

export function loadedConversationIds(): number[] {
  return [...loaded]
}

export function markLoaded(id: number): void {
  loaded.add(id)
}

/** Answers true while nothing has made an answer asked now stale. */
export function currentGuard(id: number): () => boolean {
  const s = session
  const h = histories.get(id) ?? 0
  return () => s === session && h === (histories.get(id) ?? 0)
}

/** The history is gone: answers asked for before it are stale, and the thread is empty. */
function endHistory(id: number): void {
  histories.set(id, (histories.get(id) ?? 0) + 1)
  removed.delete(id)
  releaseMessageUrls(getThread(id))
  setThread(id, [])
}

/** A ticket for a newest-page request; `acceptNewest` tells whether its answer may still apply. */
export function askNewest(id: number): number {
  const n = (newestAsked.get(id) ?? 0) + 1
  newestAsked.set(id, n)
  return n
}

export function acceptNewest(id: number, ticket: number): boolean {
  if (ticket < (newestApplied.get(id) ?? 0)) return false
  newestApplied.set(id, ticket)
  return true
}

export function noteRemoved(id: number, messageId: number): void {
  let set = removed.get(id)
  if (!set) removed.set(id, (set = new Set()))
  set.add(messageId)
}

export function forgetRemoved(id: number, messageId: number): void {
  removed.get(id)?.delete(messageId)
}

export function wasRemoved(id: number, messageId: number): boolean {
  return removed.get(id)?.has(messageId) ?? false
}

/** Settles once what runs under the key now has ended, however it ended. */
export function whenEnded(key: string): Promise<void> {
  const running = inFlight.get(key)
  return running ? running.then(NOTHING, NOTHING) : Promise.resolve()
}

const NOTHING = () => undefined

/** One promise per key while it runs; later callers get the running one. */
export function shared<T>(key: string, run: () => Promise<T>): Promise<T> {
  const running = inFlight.get(key) as Promise<T> | undefined
  if (running) return running
  const p = run().finally(() => {
    if (inFlight.get(key) === p) inFlight.delete(key)
  })
  inFlight.set(key, p)
  return p
}

// ---- thread arrays ----------------------------------------------------------------------------

// The ids of a thread array, built once and handed on to the array that replaces it, so that
// merging a page or ingesting an event does not walk a long thread to learn which ids it holds.
const idIndexes = new WeakMap<readonly ChatMessage[], Set<number>>()

function idsOf(list: readonly ChatMessage[]): Set<number> {
  let ids = idIndexes.get(list)
  if (!ids) idIndexes.set(list, (ids = new Set(list.map((m) => m.id))))
  return ids
}

/** `next` replaces `prev` as the thread; its index is the previous one changed by `edit`. */
function replaceThread(
  id: number,
  prev: readonly ChatMessage[],
  next: ChatMessage[],
  edit?: (ids: Set<number>) => void,
) {
  const ids = idIndexes.get(prev)
  if (ids) {
    idIndexes.delete(prev)
    edit?.(ids)
    idIndexes.set(next, ids)
  }
  setThread(id, next)
}

/** `next` is `prev` with messages added at its end, all others the same objects: a thread array
 * is replaced on every change, and its readers can then keep what they made of `prev`. */
export function extendsThread(prev: readonly ChatMessage[], next: readonly ChatMessage[]): boolean {
  if (prev.length === 0 || next.length <= prev.length) return false
  for (let i = prev.length - 1; i >= 0; i--) if (next[i] !== prev[i]) return false
  return true
}

export function threadHas(id: number, messageId: number): boolean {
  return idsOf(getThread(id)).has(messageId)
}

// Message objects are never changed in place, so a parsed time can be kept with the object.
const times = new WeakMap<ChatMessage, number>()

function timeOf(m: ChatMessage): number {
  let t = times.get(m)
  if (t === undefined) {
    t = Date.parse(m.createdAt)
    if (Number.isNaN(t)) t = 0
    times.set(m, t)
  }
  return t
}

export function compareMessages(a: ChatMessage, b: ChatMessage): number {
  return timeOf(a) - timeOf(b) || a.id - b.id
}

export function sortMessages(list: ChatMessage[]): ChatMessage[] {
  return list.sort(compareMessages)
}

/** Two ordered lists as one ordered list. */
function mergeSorted(a: readonly ChatMessage[], b: readonly ChatMessage[]): ChatMessage[] {
  // pages usually sit wholly before or after what is shown
  if (a.length === 0 || b.length === 0 || compareMessages(a[a.length - 1], b[0]) <= 0) return [...a, ...b]
  if (compareMessages(b[b.length - 1], a[0]) <= 0) return [...b, ...a]
  const out: ChatMessage[] = []
  let i = 0
  let j = 0
  while (i < a.length && j < b.length) out.push(compareMessages(a[i], b[j]) <= 0 ? a[i++] : b[j++])
  while (i < a.length) out.push(a[i++])
  while (j < b.length) out.push(b[j++])
  return out
}

/** The thread with the messages it does not hold yet (by id) added, in order. */
export function mergeMessages(id: number, incoming: readonly ChatMessage[]): void {
  const current = getThread(id)
  const have = idsOf(current)
  const fresh = incoming.filter((m) => !have.has(m.id) && !wasRemoved(id, m.id))
  if (fresh.length === 0 && hasThread(id)) return
  replaceThread(id, current, mergeSorted(current, sortMessages(fresh)), (ids) => {
    for (const m of fresh) ids.add(m.id)
  })
}

/** Replaces one message (by id) through `edit`; nothing when it is not in the thread. */
export function updateMessage(id: number, messageId: number, edit: (m: ChatMessage) => ChatMessage): boolean {
  const current = getThread(id)
  if (!idsOf(current).has(messageId)) return false
  const i = current.findIndex((m) => m.id === messageId)
  const next = current.slice()
  next[i] = edit(current[i])
  if (timeOf(next[i]) !== timeOf(current[i])) sortMessages(next)
  replaceThread(id, current, next)
  return true
}

export function removeMessage(id: number, messageId: number): ChatMessage | null {
  const current = getThread(id)
  if (!idsOf(current).has(messageId)) return null
  const found = current.find((m) => m.id === messageId)!
  replaceThread(
    id,
    current,
    current.filter((m) => m.id !== messageId),
    (ids) => ids.delete(messageId),
  )
  return found
}

/** The sorted list with `message` in its place; `list` is already ordered. */
function inserted(list: ChatMessage[], message: ChatMessage): ChatMessage[] {
  let lo = 0
  let hi = list.length
  // new messages almost always belong at the end
  if (hi > 0 && compareMessages(list[hi - 1], message) <= 0) lo = hi
  while (lo < hi) {
    const mid = (lo + hi) >>> 1
    if (compareMessages(list[mid], message) <= 0) lo = mid + 1
    else hi = mid
  }
  list.splice(lo, 0, message)
  return list
}

// Arrays made during one pass of `inOnePass`: nothing outside the pass has seen them yet, so the
// pass adds to them in place instead of copying a long thread for every message of a burst. The
// threads the pass changed take their new arrays when it ends: one change each, not one a message.
let passDrafts: WeakSet<readonly ChatMessage[]> | null = null
let passThreads: Map<number, readonly ChatMessage[]> | null = null

/** Runs `work` as one pass over the threads; views see its changes together, as one change. */
export function inOnePass<T>(work: () => T): T {
  if (passDrafts) return work()
  passDrafts = new WeakSet()
  passThreads = new Map()
  try {
    return work()
  } finally {
    const changed = passThreads
    passDrafts = passThreads = null
    for (const [id, messages] of changed) threads.set(id, messages)
  }
}

/** Inserts or replaces by id (and drops the message `without`, when given), keeping the order. */
export function putMessage(id: number, message: ChatMessage, without?: number): void {
  const current = getThread(id)
  const ids = idsOf(current)
  const rest =
    ids.has(message.id) || (without !== undefined && ids.has(without))
      ? current.filter((m) => m.id !== message.id && m.id !== without)
      : passDrafts?.has(current)
        ? (current as ChatMessage[])
        : current.slice()
  passDrafts?.add(rest)
  replaceThread(id, current, inserted(rest, message), (set) => {
    if (without !== undefined) set.delete(without)
    set.add(message.id)
  })
}

// New messages of the socket that have not joined their threads yet (stored or on their way to the
// cache): a view that draws a burst in steps draws its last step at once when none are left.
let arriving = 0

export function noteArrivals(change: number): void {
  arriving = Math.max(0, arriving + change)
}

export function messagesArriving(): boolean {
  return arriving > 0
}

/** A local message's picture data, given by position to saved attachments that lack it. */
export function carryLocalMedia(saved: Attachment[], local: Attachment[]): Attachment[] {
  return saved.map((a, i) => {
    const l = local[i]
    if (!l) return a
    const out = { ...a }
    if (!out.localUrl && l.localUrl) out.localUrl = l.localUrl
    if (out.width === undefined && l.width !== undefined) out.width = l.width
    if (out.height === undefined && l.height !== undefined) out.height = l.height
    return out
  })
}

// ---- loads shared with the catch-up ------------------------------------------------------------

/** Stores the rows, in order and in one batch, while the answer is current; false once it is not. */
export async function storeRows(
  id: number,
  messages: readonly ChatMessage[],
  current: () => boolean,
): Promise<boolean> {
  if (!current()) return false
  await Promise.all(messages.filter((m) => !wasRemoved(id, m.id)).map((m) => storeMessageRow(m)))
  return current()
}

export async function markConversationRead(id: number): Promise<void> {
  await markReadApi(id)
}

export async function clearConversationHistory(id: number): Promise<void> {
  await clearConversationApi(id)
  await clearConversationRows(id)
  endHistory(id)
}

// ---- realtime ingestion -----------------------------------------------------------------------

/**
 * The local message an own saved message answers: the one with its client message id, or,
 * when either side has none, the oldest local message of the viewer still sending with equal
 * content and kind. Only that one is replaced: a second local copy of the same text waits for
 * its own answer or echo.
 */
export function findLocalMatch(thread: readonly ChatMessage[], saved: ChatMessage): ChatMessage | undefined {
  const cmid = saved.clientMessageId
  const own = (m: ChatMessage) => isLocalMessageId(m.id) && m.senderId === saved.senderId
  if (cmid) {
    const byId = thread.find((m) => own(m) && m.clientMessageId === cmid)
    if (byId) return byId
  }
  return thread.find(
    (m) =>
      own(m) &&
      (!cmid || !m.clientMessageId) &&
      m.status === 'sending' &&
      m.type === saved.type &&
      (m.content ?? '') === (saved.content ?? ''),
  )
}

export async function applyMessageCreated(record: unknown): Promise<ChatMessage | null> {
  if (!normalizeMessageRecord(record)) return null
  const db = await getDb()
  const apply = await new Promise<ApplyMessage | null>((resolve, reject) => {
    const staged: ApplyMessage | null = stageMessageCreatedOn(db, record, viewerId(), (ok, e) =>
      ok ? resolve(staged) : reject(e),
    )
    if (!staged) resolve(null)
  })
  return apply ? apply() : null
}

/** Puts a staged message into its thread; answers the message as the thread holds it. */
export type ApplyMessage = () => ChatMessage

/**
 * A new message in two steps: its row is queued for the cache before this returns, `stored` is
 * called once it is committed (or with the error that kept it out), and the answer puts it into its
 * thread after that (a thread shows only committed rows). Null when the record is no message, and
 * then `stored` is never called.
 */
export function stageMessageCreatedOn(
  db: CacheDb,
  record: unknown,
  viewer: string,
  stored: (ok: boolean, error?: unknown) => void,
): ApplyMessage | null {
  const dto = normalizeMessageRecord(record)
  if (!dto) return null
  const message = mapMessageRecord(dto, viewer)
  const id = message.conversationId
  const current = currentGuard(id)
  if (wasRemoved(id, message.id)) {
    queueMicrotask(() => stored(true))
    return () => message
  }
  queueMessageRow(db, message, stored)
  return (): ChatMessage => {
    if (!current()) return message
    const thread = getThread(id)
    if (idsOf(thread).has(message.id)) {
      updateMessage(id, message.id, (old) => ({
        ...message,
        attachments: carryLocalMedia(message.attachments, old.attachments),
      }))
      return message
    }
    const local = viewer && message.senderId === viewer ? findLocalMatch(thread, message) : undefined
    if (!local) {
      putMessage(id, message)
      return message
    }
    // One replacement: the saved message takes the local one's place without a gap between them.
    const replacing = { ...message, attachments: carryLocalMedia(message.attachments, local.attachments) }
    putMessage(id, replacing, local.id)
    deleteMessageRow(id, local.id).catch(() => undefined)
    return replacing
  }
}

export async function applyMessageUpdated(record: unknown): Promise<void> {
  if (normalizeMessageRecord(record)) {
    await applyMessageCreated(record)
    return
  }
  if (typeof record !== 'object' || record === null) return
  const r = record as Record<string, unknown>
  const id = Number(r.conversation_id)
  const messageId = Number(r.message_id ?? r.id)
  if (!Number.isFinite(id) || !Number.isFinite(messageId) || !(messageId > 0)) return
  const body = typeof r.body === 'string' ? r.body : undefined
  const transcript = typeof r.transcript === 'string' ? r.transcript : undefined
  const current = currentGuard(id)
  if (body !== undefined) await updateContentRow(id, messageId, body, true)
  if (transcript !== undefined) await updateTranscriptRow(id, messageId, transcript)
  if (!current()) return
  updateMessage(id, messageId, (m) => ({
    ...m,
    content: body ?? m.content,
    transcript: transcript ?? m.transcript,
    isEdited: typeof r.is_edited === 'boolean' ? r.is_edited : body !== undefined ? true : m.isEdited,
  }))
}

export async function applyMessageDeleted(id: number, messageId: number): Promise<void> {
  if (messageId === 0) {
    await clearConversationRows(id)
    endHistory(id)
    return
  }
  noteRemoved(id, messageId)
  await deleteMessageRow(id, messageId)
  const gone = removeMessage(id, messageId)
  if (gone) releaseMessageUrls([gone])
}

export async function applyMessageRead(event: {
  conversationId: number
  messageId: number
  userId: string
}): Promise<void> {
  const viewer = viewerId()
  const { conversationId: id, messageId, userId } = event
  if (!viewer || userId === viewer) return
  const current = currentGuard(id)
  await markOwnRowsRead(id, messageId, viewer)
  if (!current()) return
  const thread = getThread(id)
  const reads = (m: ChatMessage) =>
    m.senderId === viewer && !isLocalMessageId(m.id) && m.id <= messageId && m.status !== 'read'
  if (!thread.some(reads)) return
  setThread(
    id,
    thread.map((m) => (reads(m) ? { ...m, status: 'read' } : m)),
  )
}

/** Only the listened flag: a played voice message says nothing about reading. */
export async function markMessageListenedLocal(id: number, messageId: number): Promise<void> {
  const current = currentGuard(id)
  await markListenedRow(id, messageId)
  if (!current()) return
  const m = getThread(id).find((x) => x.id === messageId)
  if (m && !m.isListened) updateMessage(id, messageId, (x) => ({ ...x, isListened: true }))
}

export async function applyReactionUpdate(
  id: number,
  messageId: number,
  reactions: Reaction[],
): Promise<void> {
  const viewer = viewerId()
  const list = viewer ? reactions.map((r) => ({ ...r, self: r.userIds.includes(viewer) })) : reactions
  const current = currentGuard(id)
  await replaceReactionRows(messageId, list)
  if (!current()) return
  updateMessage(id, messageId, (m) => ({ ...m, reactions: list }))
}
