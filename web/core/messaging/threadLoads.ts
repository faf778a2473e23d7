// Opening a thread: the cached copy at once, then the service's newest page; older pages on demand.
import { loadFailureText as failureText } from './loadFailure'
import { isLocalMessageId, type ChatMessage } from './models'
import { fetchMessagesPage } from './threadApi'
import { askedUnheard, noteThreadUnheard } from './threadCatchUp'
import { countOlderCachedMessages, readCachedPage } from './threadRows'
import {
  acceptNewest,
  askNewest,
  currentGuard,
  getStatus,
  getThread,
  markConversationRead,
  markLoaded,
  mergeMessages,
  patchStatus,
  setThread,
  shared,
  sortMessages,
  storeRows,
  wasRemoved,
} from './threadStore'

export const LOAD_NETWORK_TEXT = 'Не удалось загрузить сообщения. Проверьте подключение к интернету.'
export const LOAD_FALLBACK_TEXT = 'Не удалось загрузить сообщения'

const loadFailureText = (e: unknown) => failureText(e, LOAD_NETWORK_TEXT, LOAD_FALLBACK_TEXT)

const oldestSaved = (list: readonly ChatMessage[]) => list.find((m) => !isLocalMessageId(m.id))

export function loadInitial(id: number): Promise<void> {
  return shared(`initial:${id}`, () => runInitial(id))
}

async function runInitial(id: number): Promise<void> {
  const current = currentGuard(id)
  patchStatus(id, { error: null })
  try {
    if (getThread(id).length === 0) {
      patchStatus(id, { loading: true })
      try {
        const page = (await readCachedPage(id)).filter((m) => !wasRemoved(id, m.id))
        const anchor = oldestSaved(page)
        const older = anchor ? await countOlderCachedMessages(id, anchor.id) : 0
        if (current() && page.length > 0 && getThread(id).length === 0) {
          setThread(id, sortMessages(page))
          patchStatus(id, { loading: false, hasMore: older > 0 })
        }
      } catch {
        /* a cache that cannot be read only costs the instant copy */
      }
    }
    const ticket = askNewest(id)
    const unsure = askedUnheard(id)
    const page = await fetchMessagesPage(id)
    if (!(await storeRows(id, page.messages, current)) || !acceptNewest(id, ticket)) return
    if (getThread(id).length === 0)
      setThread(id, sortMessages(page.messages.filter((m) => !wasRemoved(id, m.id))))
    else mergeMessages(id, page.messages)
    patchStatus(id, { hasMore: page.hasMore })
    markLoaded(id)
    if (unsure) noteThreadUnheard(id)
    await markConversationRead(id).catch(() => undefined)
  } catch (e) {
    console.error('[messages] loadInitial failed:', e)
    if (!current()) return
    patchStatus(id, { error: loadFailureText(e) })
    if (getThread(id).length === 0) setThread(id, [])
  } finally {
    if (current()) patchStatus(id, { loading: false })
  }
}

export function loadOlder(id: number): Promise<void> {
  const status = getStatus(id)
  if (status.loadingOlder || !status.hasMore) return Promise.resolve()
  const anchor = oldestSaved(getThread(id))
  if (!anchor) return Promise.resolve()
  return shared(`older:${id}`, () => runOlder(id, anchor.id))
}

async function runOlder(id: number, anchorId: number): Promise<void> {
  const current = currentGuard(id)
  patchStatus(id, { loadingOlder: true, error: null })
  try {
    try {
      const cached = await readCachedPage(id, anchorId)
      if (current()) mergeMessages(id, cached)
    } catch {
      /* the service's page follows */
    }
    const page = await fetchMessagesPage(id, anchorId)
    if (!(await storeRows(id, page.messages, current))) return
    mergeMessages(id, page.messages)
    patchStatus(id, { hasMore: page.hasMore })
  } catch (e) {
    console.error('[messages] loadOlder failed:', e)
    if (current()) patchStatus(id, { error: loadFailureText(e) })
  } finally {
    if (current()) patchStatus(id, { loadingOlder: false })
  }
}
