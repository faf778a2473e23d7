// The info panel's lists. Each is bound to one conversation (or peer) at a time: `reset` binds it
// anew, and an answer that comes back for an earlier binding is dropped, so one chat's media,
// calls or members never land in another chat's panel.
import { reactive } from 'vue'
import { nameText } from '@/core/bidi'
import { fetchConversationAttachments, type ConversationAttachment } from '@/core/messaging'
import { fetchCallHistory, type CallHistoryEntry } from '@/core/services/callHistory'
import {
  fetchConversationAdminPermissions,
  fetchParticipants,
  type ConversationParticipant,
} from '@/core/services/conversations'
import { DEFAULT_GROUP_ADMIN_PERMISSIONS } from '../shared/groupPermissions'

export type AttachmentKind = 'media' | 'voice' | 'files'
export type PanelTab = AttachmentKind | 'calls' | 'members'
export const ATTACHMENT_PAGE_SIZE = 30
export const CALL_PAGE_SIZE = 50
export const LOAD_FAILED = 'Ошибка загрузки'

export function errorText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback
}

/** Counts bindings; `current(token)` tells whether an answer still belongs to the list. */
function binding() {
  let generation = 0
  return {
    next: () => ++generation,
    token: () => generation,
    current: (token: number) => token === generation,
  }
}

export function createAttachmentList(kind: AttachmentKind) {
  const state = reactive({
    items: [] as ConversationAttachment[],
    cursor: null as string | null,
    loading: false,
    hasMore: true,
    error: null as string | null,
  })
  const bound = binding()
  let conversationId: number | null = null

  function reset(id: number | null): void {
    bound.next()
    conversationId = id
    Object.assign(state, { items: [], cursor: null, loading: false, hasMore: true, error: null })
  }

  async function load(id: number, token: number, first: boolean): Promise<void> {
    state.loading = true
    state.error = null
    try {
      const page = await fetchConversationAttachments(
        id,
        kind,
        first ? null : state.cursor,
        ATTACHMENT_PAGE_SIZE,
      )
      if (!bound.current(token)) return
      state.items = first ? page.items : [...state.items, ...page.items]
      state.cursor = page.nextCursor
      // An empty page ends the list even when it names a cursor.
      state.hasMore = page.nextCursor !== null && page.items.length > 0
    } catch (e) {
      if (bound.current(token)) state.error = errorText(e, LOAD_FAILED)
    } finally {
      if (bound.current(token)) state.loading = false
    }
  }

  function loadPage(): Promise<void> {
    const id = conversationId
    if (id === null || state.loading || !state.hasMore) return Promise.resolve()
    return load(id, bound.token(), false)
  }

  /**
   * The first page again, in place of what is shown (which stays until it comes): the list has
   * grown since, and an empty or ended list must not stay so. A page still loading is dropped.
   */
  function refresh(): Promise<void> {
    const id = conversationId
    if (id === null) return Promise.resolve()
    return load(id, bound.next(), true)
  }

  return { kind, state, reset, loadPage, refresh }
}
export type AttachmentList = ReturnType<typeof createAttachmentList>

export function createCallHistoryList() {
  const state = reactive({
    items: [] as CallHistoryEntry[],
    total: 0,
    loading: false,
    hasMore: true,
    error: null as string | null,
    offset: 0,
  })
  const bound = binding()
  let peerUserId: string | null = null

  function reset(peer: string | null): void {
    bound.next()
    peerUserId = peer
    Object.assign(state, { items: [], total: 0, loading: false, hasMore: true, error: null, offset: 0 })
  }

  async function load(nextPage = false): Promise<void> {
    const peer = peerUserId
    if (!peer || state.loading || (nextPage && !state.hasMore)) return
    const token = bound.token()
    const offset = nextPage ? state.offset : 0
    state.loading = true
    state.error = null
    try {
      const page = await fetchCallHistory(peer, CALL_PAGE_SIZE, offset)
      if (!bound.current(token)) return
      state.items = nextPage ? [...state.items, ...page.data] : page.data
      state.total = page.total
      state.offset = offset + page.data.length
      state.hasMore = state.offset < state.total
    } catch (e) {
      if (bound.current(token)) state.error = errorText(e, LOAD_FAILED)
    } finally {
      if (bound.current(token)) state.loading = false
    }
  }

  return { state, reset, load }
}
export type CallHistoryList = ReturnType<typeof createCallHistoryList>

export interface PanelMember {
  id: string
  name: string
  role: string
  is_online: boolean
}

function toMember(p: ConversationParticipant): PanelMember | null {
  const raw = p.user_id ?? p.id
  if (typeof raw !== 'string' || raw === '') return null
  return {
    id: raw,
    name: nameText(p.name) ?? '',
    role: typeof p.role === 'string' ? p.role : 'member',
    is_online: p.is_online === true,
  }
}

export function createMemberList() {
  const state = reactive({
    items: [] as PanelMember[],
    permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS,
    loading: false,
    error: null as string | null,
  })
  const bound = binding()
  let conversationId: number | null = null

  function reset(id: number | null): void {
    bound.next()
    conversationId = id
    Object.assign(state, {
      items: [],
      permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS,
      loading: false,
      error: null,
    })
  }

  async function load(): Promise<void> {
    const id = conversationId
    if (id === null || state.loading) return
    const token = bound.token()
    state.loading = true
    try {
      const [participants, permissions] = await Promise.all([
        fetchParticipants(id),
        fetchConversationAdminPermissions(id),
      ])
      if (!bound.current(token)) return
      state.items = participants.map(toMember).filter((m): m is PanelMember => m !== null)
      state.permissions = permissions
      state.error = null
    } catch (e) {
      if (bound.current(token)) state.error = errorText(e, LOAD_FAILED)
    } finally {
      if (bound.current(token)) state.loading = false
    }
  }

  /** The conversation the list is bound to, for operations that must land in the same one. */
  const boundTo = () => ({ id: conversationId, token: bound.token(), current: bound.current })

  return { state, reset, load, boundTo }
}
export type MemberList = ReturnType<typeof createMemberList>
