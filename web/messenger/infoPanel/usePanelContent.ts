// What the info panel shows of one conversation: its lists, which are reset and reloaded when
// the panel moves to another conversation, loaded per tab on first view, and loaded again when
// they may have grown (new media in the conversation, the panel opened again).
import { computed, watch, type Ref } from 'vue'
import {
  extendsThread,
  getThread,
  isLocalMessageId,
  type ChatMessage,
  type Conversation,
} from '@/core/messaging'
import { useMediaUrls } from './mediaUrls'
import {
  createAttachmentList,
  createCallHistoryList,
  createMemberList,
  type AttachmentKind,
  type PanelTab,
} from './panelLists'

const ATTACHMENT_KINDS: readonly AttachmentKind[] = ['media', 'voice', 'files']
const isAttachmentTab = (tab: PanelTab): tab is AttachmentKind =>
  (ATTACHMENT_KINDS as readonly string[]).includes(tab)

const carriesFiles = (m: ChatMessage) =>
  !isLocalMessageId(m.id) && m.attachments.some((a) => a.mediaId && a.type !== 'sticker')

/**
 * The saved messages of the thread that carry files, as one text that changes when they do. Asked
 * at every change of the thread: a thread that only grew at its end is read from where it ended.
 */
function attachmentMessages(): (conversationId: number) => string {
  let last: { thread: readonly ChatMessage[]; ids: string } | null = null
  return (conversationId) => {
    const thread = getThread(conversationId)
    if (last?.thread === thread) return last.ids
    let ids = ''
    let from = 0
    if (last && extendsThread(last.thread, thread)) {
      ids = last.ids
      from = last.thread.length
    }
    for (let i = from; i < thread.length; i++) {
      const m = thread[i]!
      if (carriesFiles(m)) ids = ids ? `${ids},${m.id}` : String(m.id)
    }
    last = { thread, ids }
    return ids
  }
}

export function usePanelContent(conversation: () => Conversation, tab: Ref<PanelTab>, isOpen: () => boolean) {
  const lists = {
    media: createAttachmentList('media'),
    voice: createAttachmentList('voice'),
    files: createAttachmentList('files'),
  }
  const calls = createCallHistoryList()
  const members = createMemberList()
  const media = useMediaUrls(() => lists.media.state.items.map((a) => a.mediaId))

  const kind = computed(() => conversation().type)
  // Lists that may be behind: each loads its first page again when it is next shown.
  const stale = new Set<AttachmentKind>()
  const peerUserId = computed(() => (kind.value === 'direct' ? conversation().peerUserId : null))

  /** Loads what the tab shows unless it already has items or is loading. */
  function loadTab(which: PanelTab): void {
    if (which === 'calls') {
      if (kind.value === 'direct' && calls.state.items.length === 0 && !calls.state.loading) void calls.load()
    } else if (which === 'members') {
      if (kind.value === 'group' && members.state.items.length === 0 && !members.state.loading)
        void members.load()
    } else {
      const list = lists[which]
      if (stale.delete(which)) void list.refresh()
      else if (list.state.items.length === 0 && !list.state.loading) void list.loadPage()
    }
  }

  /** Every attachment list may be behind: the one shown loads again now, the others when shown. */
  function refreshAttachments(): void {
    for (const k of ATTACHMENT_KINDS) stale.add(k)
    if (isOpen() && isAttachmentTab(tab.value)) loadTab(tab.value)
  }

  function resetAttachments(id: number | null): void {
    for (const k of ATTACHMENT_KINDS) lists[k].reset(id)
    stale.clear()
    media.reset()
  }

  /** Binds every list to the conversation now shown. */
  function bind(): void {
    const c = conversation()
    resetAttachments(c.id)
    calls.reset(c.type === 'direct' ? c.peerUserId : null)
    members.reset(c.type === 'group' ? c.id : null)
    loadTab(tab.value)
    if (c.type === 'group' && tab.value !== 'members') void members.load()
  }

  /** After the history was cleared: nothing of it is left to list. */
  function afterClear(): void {
    resetAttachments(conversation().id)
    if (isAttachmentTab(tab.value)) loadTab(tab.value)
  }

  watch(tab, loadTab)
  const withFiles = attachmentMessages()
  watch(
    () => [conversation().id, withFiles(conversation().id)] as const,
    ([id, now], [before, then]) => {
      if (id === before && now !== then) refreshAttachments()
    },
  )

  return {
    lists,
    calls,
    members,
    mediaUrls: media.urls,
    kind,
    peerUserId,
    bind,
    afterClear,
    loadTab,
    refreshAttachments,
  }
}
