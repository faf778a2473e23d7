// Bringing a loaded thread up to date with the service. A thread hears its new messages from the
// socket only while its conversation is subscribed there; once it was not (unsubscribed, or the
// socket was away), what came meanwhile is fetched: the newest page, and the pages before it when
// more came than one page holds, merged into what is shown. A newest page asked before the service
// had taken the subscription leaves a gap too, between its answer and the subscription: it is
// fetched again once the service has taken it.
import { isConversationSettled, onConversationsSettled } from '../realtime/connectionManager'
import { registerSessionReset } from '../session/sessionReset'
import { releaseMessageUrls } from './localMedia'
import { isLocalMessageId, type ChatMessage } from './models'
import { fetchMessagesPage } from './threadApi'
import {
  acceptNewest,
  askNewest,
  currentGuard,
  getStatus,
  getThread,
  isConversationLoaded,
  loadedConversationIds,
  markConversationRead,
  mergeMessages,
  patchStatus,
  setThread,
  shared,
  sortMessages,
  storeRows,
  wasRemoved,
  whenEnded,
} from './threadStore'

/** Pages fetched at most to reach what a thread shows; beyond, the thread starts again from them. */
export const CATCH_UP_PAGES = 10

/** Loaded conversations whose events may have gone by unheard since their last newest page. */
const lapsed = new Set<number>()
/** Loaded conversations whose last newest page was asked before their subscription was taken. */
const unheard = new Set<number>()

registerSessionReset('thread lapses', () => {
  lapsed.clear()
  unheard.clear()
})

/** As a newest page is asked: whether what comes after its answer may go unheard. */
export function askedUnheard(id: number): boolean {
  return !isConversationSettled(id)
}

export function noteThreadUnheard(id: number): void {
  if (isConversationLoaded(id)) unheard.add(id)
}

// The service has taken these subscriptions: a thread whose newest page was asked before (or is
// being asked) is fetched again, once that answer is in.
onConversationsSettled((ids) => {
  for (const id of ids) void catchUpHeard(id)
})

async function catchUpHeard(id: number): Promise<void> {
  await Promise.all([whenEnded(`initial:${id}`), whenEnded(`newest:${id}`)])
  if (isConversationLoaded(id) && (unheard.has(id) || lapsed.has(id))) await syncShared(id)
}

export function noteThreadLapsed(id: number): void {
  if (isConversationLoaded(id)) lapsed.add(id)
}

/** The socket was away: any loaded thread may have missed something. */
export function noteThreadsLapsed(): void {
  for (const id of loadedConversationIds()) lapsed.add(id)
}

export function isThreadLapsed(id: number): boolean {
  return lapsed.has(id)
}

function newestSavedId(thread: readonly ChatMessage[]): number | null {
  let newest: number | null = null
  for (const m of thread) if (!isLocalMessageId(m.id) && (newest === null || m.id > newest)) newest = m.id
  return newest
}

/** The newest pages merged into the thread; false when nothing was applied. */
async function syncNewest(id: number): Promise<boolean> {
  const current = currentGuard(id)
  const ticket = askNewest(id)
  const unsure = askedUnheard(id)
  const known = newestSavedId(getThread(id))
  const newest = await fetchMessagesPage(id)
  const pages = [newest.messages]
  let more = newest.hasMore
  // Until a page reaches back to what the thread holds, the messages between would be missing.
  const reaches = (list: readonly ChatMessage[]) => known === null || list.length === 0 || list[0].id <= known
  let reached = !more || reaches(newest.messages)
  while (!reached && pages.length < CATCH_UP_PAGES) {
    const older = await fetchMessagesPage(id, pages[0][0].id)
    if (!current()) return false
    pages.unshift(older.messages)
    more = older.hasMore
    reached = !more || reaches(older.messages)
  }
  const fetched = pages.flat()
  if (!(await storeRows(id, fetched, current)) || !acceptNewest(id, ticket)) return false
  if (unsure) unheard.add(id)
  if (reached) {
    mergeMessages(id, fetched)
    // A merge that met the thread leaves its older part, and whether more lies before it, as it was.
    patchStatus(id, { hasMore: known === null ? more : getStatus(id).hasMore })
    return true
  }
  // Too much came to fill the gap: the thread goes on from the pages fetched, its unsent messages
  // kept, and older pages load from there.
  const thread = getThread(id)
  releaseMessageUrls(thread.filter((m) => !isLocalMessageId(m.id)))
  const kept = thread.filter((m) => isLocalMessageId(m.id))
  setThread(id, sortMessages([...fetched.filter((m) => !wasRemoved(id, m.id)), ...kept]))
  patchStatus(id, { hasMore: true })
  return true
}

function syncShared(id: number): Promise<boolean> {
  return shared(`newest:${id}`, async () => {
    const was = lapsed.delete(id)
    const wasUnheard = unheard.delete(id)
    try {
      return await syncNewest(id)
    } catch {
      // the next opening or reconnection tries again
      if (was) lapsed.add(id)
      if (wasUnheard) unheard.add(id)
      return false
    }
  })
}

/** After a reconnection: a loaded conversation brought up to date and marked read. Failures are ignored. */
export async function reloadThread(id: number): Promise<void> {
  if (!isConversationLoaded(id)) return
  if (await syncShared(id)) await markConversationRead(id).catch(() => undefined)
}

/**
 * A conversation followed again: brought up to date when it may have missed something; one that
 * stayed subscribed is left as it is. Its view marks it read as it opens.
 */
export async function catchUpThread(id: number): Promise<void> {
  if (isConversationLoaded(id) && lapsed.has(id)) await syncShared(id)
}
