// The conversation list shared by every view: cache first, then the service; pins applied at once
// and rolled back when the service refuses them.
import { computed, ref, shallowRef } from 'vue'
import {
  deleteConversationApi,
  fetchConversations,
  pinConversation,
  setPinOrder,
  unpinConversation,
  UnusableAnswerError,
  type ConversationDto,
} from '../services/conversations'
import { ensurePeerAvatars } from '../media/peerAvatars'
import { registerSessionReset } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { loadFailureText } from './loadFailure'
import { mapConversationDto, withPreviewFallback } from './mapping'
import type { Conversation } from './models'
import { fetchPresence } from './presence'
import {
  CACHED_CONVERSATIONS,
  deleteConversationRow,
  pruneConversationRows,
  readConversationRows,
  saveConversationRow,
  updateConversationPinRow,
  updateUnreadCountRow,
} from './rows'

export { deleteConversationRow, markLastMessageReadRow, saveConversationRow } from './rows'

export const MAX_PINNED = 5
const MISSING_PIN_ORDER = 999
const NETWORK_FAILURE_TEXT = 'Не удалось загрузить список бесед. Проверьте подключение к интернету.'
const LOAD_FAILURE_TEXT = 'Не удалось загрузить список'
const UNUSABLE_ANSWER_TEXT = 'Не удалось загрузить список бесед: сервис ответил с ошибкой. Попробуйте позже.'

export type RemoveScope = 'for_me' | 'for_everyone'

// The list is only ever replaced, never changed in place: views and the realtime dispatcher assign
// a new array, so a shallow ref is enough and a list of thousands stays cheap.
const conversations = shallowRef<Conversation[]>([])
const loading = ref(false)
const error = ref<string | null>(null)
const activeConversationId = ref<number | null>(null)
let inFlight: Promise<void> | null = null
let cacheRead = false
// Every load takes the next number; only the newest may change the list, the loading flag or the
// error. A reset moves it on too, so a load of the previous account ends without a trace.
let loadGeneration = 0
// Moves on at every reset: pin and remove answers of the previous account are dropped.
let session = 0

registerSessionReset('conversations', () => {
  loadGeneration++
  session++
  conversations.value = []
  loading.value = false
  error.value = null
  inFlight = null
  cacheRead = false
  activeConversationId.value = null
})

// Conversations are replaced, never changed in place, so a parsed time stays valid for its object:
// the list is sorted again at every change, and parsing thousands of times each time is most of it.
const parsedTimes = new WeakMap<Conversation, number>()

const timeOf = (c: Conversation): number => {
  let time = parsedTimes.get(c)
  if (time === undefined) {
    const t = c.lastMessageAt ? Date.parse(c.lastMessageAt) : NaN
    time = Number.isNaN(t) ? -Infinity : t
    parsedTimes.set(c, time)
  }
  return time
}

/** Pinned first by pin order, then newest last message first, then the larger id first. */
export function sortConversations(list: readonly Conversation[]): Conversation[] {
  const keyed = list.map((c) => ({ c, time: timeOf(c), order: c.pinOrder ?? MISSING_PIN_ORDER }))
  keyed.sort((a, b) => {
    if (a.c.isPinned !== b.c.isPinned) return a.c.isPinned ? -1 : 1
    if (a.c.isPinned && a.order !== b.order) return a.order - b.order
    if (a.time !== b.time) return a.time > b.time ? -1 : 1
    return b.c.id - a.c.id
  })
  return keyed.map((k) => k.c)
}

/** Replaces the entry of the same id, or puts the conversation first, and sorts. */
export function upsertConversationInList(
  list: readonly Conversation[],
  conversation: Conversation,
): Conversation[] {
  return upsertConversationsInList(list, [conversation])
}

/** upsertConversationInList for several at once (the last of one id wins), sorted once. */
export function upsertConversationsInList(
  list: readonly Conversation[],
  updates: readonly Conversation[],
): Conversation[] {
  const byId = new Map(updates.map((c) => [c.id, c]))
  const next = list.map((c) => {
    const update = byId.get(c.id)
    if (update) byId.delete(c.id)
    return update ?? c
  })
  return sortConversations([...byId.values(), ...next])
}

export function removeConversationFromList(list: readonly Conversation[], id: number): Conversation[] {
  return list.filter((c) => c.id !== id)
}

export function patchConversationInList(
  list: readonly Conversation[],
  id: number,
  fields: Partial<Conversation>,
): Conversation[] {
  return list.map((c) => (c.id === id ? { ...c, ...fields } : c))
}

export function setActiveConversationId(id: number | null): void {
  activeConversationId.value = id
}

export function getActiveConversationId(): number | null {
  return activeConversationId.value
}

const ignore = (what: string) => (e: unknown) => console.warn(`[conversations] ${what} failed:`, e)

/** Sets one conversation's unread count in the list and in its row. */
export function setUnreadCount(id: number, count: number): void {
  updateUnreadCountRow(id, count).catch(() => undefined)
  if (conversations.value.some((c) => c.id === id && c.unreadCount !== count)) {
    conversations.value = patchConversationInList(conversations.value, id, { unreadCount: count })
  }
}

/** The other users of the direct conversations in the list. */
export function directPeers(list: readonly Conversation[]): string[] {
  return list.filter((c) => c.type === 'direct' && c.peerUserId).map((c) => c.peerUserId as string)
}

// Presence and avatars for the conversations the cache keeps: the ones near the top of the list.
function resolvePeers(list: readonly Conversation[]): void {
  const peers = directPeers(list.length > CACHED_CONVERSATIONS ? list.slice(0, CACHED_CONVERSATIONS) : list)
  if (peers.length === 0) return
  fetchPresence(peers).catch(ignore('presence'))
  ensurePeerAvatars(peers).catch(ignore('peer avatars'))
}

type Loose = Record<string, unknown>
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null
const optionalText = (v: unknown): string | null | undefined =>
  typeof v === 'string' ? v : v === null ? null : undefined

type Person = { id: string; displayName?: string | null; avatarMediaId?: string | null }

// Names and avatars that come with the list feed the users store, so views need no profile fetch.
function peopleOf(record: Loose): Person[] {
  const people: Person[] = []
  const peerId = typeof record.peer_user_id === 'string' ? record.peer_user_id : ''
  if (peerId !== '') {
    const participants = Array.isArray(record.participants) ? record.participants.filter(isObject) : []
    const peer = participants.find((p) => p.id === peerId)
    people.push({
      id: peerId,
      displayName: optionalText(peer?.name),
      avatarMediaId: optionalText(peer?.avatar_media_id),
    })
  }
  const user = isObject(record.last_message) ? record.last_message.user : undefined
  if (isObject(user) && typeof user.id === 'string' && user.id !== '') {
    people.push({
      id: user.id,
      displayName: optionalText(user.name),
      avatarMediaId: optionalText(user.avatar_media_id),
    })
  }
  return people
}

export const LIST_ANSWER_MARK = 'kavro:conversation-list-answer'
/**
 * How many conversations of one answer the list keeps: the pinned and the newest. A person's
 * list is far shorter; a list of tens of thousands (a faulty or hostile service) would hold the
 * page for seconds at every change.
 */
export const LISTED_CONVERSATIONS = 2000
// Records taken in one go before the page gets its turn again.
const MAP_SLICE = 1000

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

interface Listed {
  /** In the service's order, as long as nothing had to be left out; else sorted. */
  list: Conversation[]
  /** The record each listed conversation came from. */
  records: Map<Conversation, Loose>
}

/** Maps the answer a slice at a time, keeping at most LISTED_CONVERSATIONS (and the open one). */
async function listedOf(records: readonly ConversationDto[]): Promise<Listed> {
  let list: Conversation[] = []
  const from = new Map<Conversation, Loose>()
  for (let start = 0; start < records.length; start += MAP_SLICE) {
    if (start > 0) await nextTask()
    for (const r of records.slice(start, start + MAP_SLICE)) {
      const c = withPreviewFallback(mapConversationDto(r))
      from.set(c, r)
      list.push(c)
    }
    if (list.length > LISTED_CONVERSATIONS) {
      const open = list.find((c) => c.id === activeConversationId.value)
      list = sortConversations(list).slice(0, LISTED_CONVERSATIONS)
      if (open && !list.includes(open)) list.push(open)
      const still = new Set(list)
      for (const c of from.keys()) if (!still.has(c)) from.delete(c)
    }
  }
  return { list, records: from }
}

/** The top of the sorted list, and the open conversation wherever it is: what the cache keeps. */
function keptInCache(sorted: readonly Conversation[]): Conversation[] {
  if (sorted.length <= CACHED_CONVERSATIONS) return [...sorted]
  const kept = sorted.slice(0, CACHED_CONVERSATIONS)
  const open = sorted.find((c) => c.id === activeConversationId.value)
  if (open && !kept.includes(open)) kept.push(open)
  return kept
}

async function runLoad(generation: number): Promise<void> {
  const current = () => generation === loadGeneration
  try {
    if (!cacheRead) {
      cacheRead = true
      try {
        const cached = await readConversationRows()
        if (cached.length > 0 && current()) {
          conversations.value = cached
          resolvePeers(cached)
        }
      } catch {
        // the cache is only a head start: the service's answer follows
      }
    }
    const records = await fetchConversations()
    // Tests of the desktop program time what follows the answer from here.
    performance.mark(LIST_ANSWER_MARK)
    if (!current()) return
    const listed = await listedOf(records)
    if (!current()) return
    const kept = keptInCache(sortConversations(listed.list))
    // The users store keeps (and caches) the people of the kept conversations only: every one of
    // a list of thousands would be thousands of cache writes at once.
    useUserStore().ingestDisplays(kept.flatMap((c) => peopleOf(listed.records.get(c) ?? {})))
    // Shown first: the cache is written behind it, one row at a time; a cache that cannot be
    // written is no failed load.
    conversations.value = listed.list
    resolvePeers(kept)
    try {
      for (const c of kept) {
        // A newer load (or a sign-out) owns the cache from here on.
        if (!current()) return
        await saveConversationRow(c)
      }
      if (!current()) return
      await pruneConversationRows(activeConversationId.value)
    } catch (e) {
      console.warn('[conversations] cache write failed:', e)
    }
  } catch (e) {
    if (!current()) return
    console.error('[conversations] fetch failed:', e)
    error.value =
      e instanceof UnusableAnswerError
        ? UNUSABLE_ANSWER_TEXT
        : loadFailureText(e, NETWORK_FAILURE_TEXT, LOAD_FAILURE_TEXT)
  } finally {
    if (current()) loading.value = false
  }
}

/** Loads the list; an unforced call joins the load in flight, a forced one starts a newer load. */
function loadConversations(force = false): Promise<void> {
  if (inFlight && !force) return inFlight
  const generation = ++loadGeneration
  loading.value = true
  error.value = null
  const load: Promise<void> = runLoad(generation).finally(() => {
    if (inFlight === load) inFlight = null
  })
  inFlight = load
  return load
}

const refreshConversations = () => loadConversations(true)

const pinnedCount = computed(() => conversations.value.filter((c) => c.isPinned).length)

function applyPin(id: number, isPinned: boolean, pinOrder: number | null): void {
  if (!conversations.value.some((c) => c.id === id)) return
  conversations.value = sortConversations(
    patchConversationInList(conversations.value, id, { isPinned, pinOrder }),
  )
  updateConversationPinRow(id, isPinned, pinOrder).catch(() => undefined)
}

/** Pins or unpins at once; answers false for a sixth pin or when the service refuses (rolled back). */
async function togglePin(conversation: Conversation): Promise<boolean> {
  const started = session
  // A second toggle while the first is in flight works on the entry the first already changed.
  const entry = conversations.value.find((c) => c.id === conversation.id) ?? conversation
  const wasPinned = entry.isPinned
  const previousOrder = entry.pinOrder
  if (!wasPinned && pinnedCount.value >= MAX_PINNED) return false
  applyPin(entry.id, !wasPinned, wasPinned ? null : pinnedCount.value)
  try {
    if (wasPinned) await unpinConversation(entry.id)
    else await pinConversation(entry.id)
    return true
  } catch (e) {
    console.warn('[conversations] pin change failed:', e)
    if (started === session) applyPin(entry.id, wasPinned, previousOrder)
    return false
  }
}

/** Sends the new order first; only an accepted order changes the list. */
async function reorderPinnedConversations(ids: number[]): Promise<void> {
  const started = session
  try {
    await setPinOrder(ids)
  } catch (e) {
    console.warn('[conversations] pin order failed:', e)
    return
  }
  if (started !== session) return
  const position = new Map(ids.map((id, i) => [id, i]))
  const next = conversations.value.map((c) => {
    const order = position.get(c.id)
    if (!c.isPinned || order === undefined) return c
    updateConversationPinRow(c.id, true, order).catch(() => undefined)
    return { ...c, pinOrder: order }
  })
  conversations.value = sortConversations(next)
}

/** Deletes on the service first; the list and the cache follow only when it succeeded. */
async function removeConversation(id: number, scope: RemoveScope = 'for_me'): Promise<void> {
  const started = session
  await deleteConversationApi(id, scope)
  if (started !== session) return
  conversations.value = removeConversationFromList(conversations.value, id)
  await deleteConversationRow(id).catch(ignore('row delete'))
}

const directConversations = computed(() =>
  sortConversations(conversations.value.filter((c) => c.type === 'direct' || c.type === 'group')),
)
const communityConversations = computed(() =>
  sortConversations(conversations.value.filter((c) => c.type === 'community' || c.type === 'group')),
)

export function useConversations() {
  return {
    conversations,
    directConversations,
    communityConversations,
    loading,
    error,
    loadConversations,
    refreshConversations,
    togglePin,
    reorderPinnedConversations,
    removeConversation,
    pinnedCount,
  }
}
