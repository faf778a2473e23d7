// The open conversation's thread for a view: its state and operations, bound to the current id.
import { computed, getCurrentScope, onScopeDispose, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { setUnreadCount } from './conversations'
import type { ChatMessage } from './models'
import {
  clearHistory,
  deleteMessage,
  editMessage,
  forwardMessage,
  toggleReaction,
  type DeleteScope,
} from './threadActions'
import { loadInitial, loadOlder } from './threadLoads'
import {
  resendMessage,
  sendMediaMessage,
  sendStickerMessage,
  sendTextMessage,
  sendVoiceMessage,
} from './threadSends'
import { getStatus, getThread, isConversationLoaded, markConversationRead, patchStatus } from './threadStore'

type ConversationId = number | null | undefined

const EMPTY: readonly ChatMessage[] = Object.freeze([])

async function markRead(id: number): Promise<void> {
  try {
    await markConversationRead(id)
    setUnreadCount(id, 0)
  } catch {
    /* the next opening or focus tries again */
  }
}

async function open(id: number): Promise<void> {
  if (isConversationLoaded(id)) {
    await markRead(id)
    return
  }
  if (getStatus(id).loading) return
  await loadInitial(id)
  // loadInitial marked it read on the service; the list's badge follows.
  if (isConversationLoaded(id)) setUnreadCount(id, 0)
}

export function useMessageThread(conversationId?: MaybeRefOrGetter<ConversationId>) {
  const currentId = (): number | null => {
    const id = toValue(conversationId)
    return typeof id === 'number' && Number.isFinite(id) ? id : null
  }
  const status = computed(() => {
    const id = currentId()
    return id === null ? null : getStatus(id)
  })

  watch(
    currentId,
    (id, previous) => {
      if (typeof previous === 'number') patchStatus(previous, { error: null })
      if (id !== null) void open(id)
    },
    { immediate: true },
  )

  if (getCurrentScope()) {
    const onReturn = () => {
      const id = currentId()
      if (id !== null && isConversationLoaded(id)) void markRead(id)
    }
    const onVisibility = () => {
      if (document.visibilityState === 'visible') onReturn()
    }
    window.addEventListener('focus', onReturn)
    document.addEventListener('visibilitychange', onVisibility)
    onScopeDispose(() => {
      window.removeEventListener('focus', onReturn)
      document.removeEventListener('visibilitychange', onVisibility)
    })
  }

  /** Runs `fn` with the current id, or answers `none` when there is no conversation. */
  const withId =
    <A extends unknown[], R, N>(fn: (id: number, ...args: A) => Promise<R>, none: N) =>
    async (...args: A): Promise<R | N> => {
      const id = currentId()
      return id === null ? none : fn(id, ...args)
    }

  return {
    messages: computed(() => {
      const id = currentId()
      return id === null ? EMPTY : getThread(id)
    }),
    loading: computed(() => status.value?.loading ?? false),
    loadingOlder: computed(() => status.value?.loadingOlder ?? false),
    hasMore: computed(() => status.value?.hasMore ?? false),
    error: computed(() => status.value?.error ?? null),
    loadInitial: withId(loadInitial, undefined),
    loadOlder: withId(loadOlder, undefined),
    sendText: withId(sendTextMessage, false),
    sendMedia: withId(sendMediaMessage, false),
    sendVoice: withId(sendVoiceMessage, false),
    sendSticker: withId(sendStickerMessage, false),
    deleteMessage: withId(
      (id, messageId: number, scope: DeleteScope = 'for_everyone') => deleteMessage(id, messageId, scope),
      undefined,
    ),
    clearHistory: withId(clearHistory, undefined),
    editMessage: withId(editMessage, undefined),
    forwardMessage: withId(forwardMessage, undefined),
    toggleReaction: withId(toggleReaction, false),
    resendMessage: withId(resendMessage, false),
  }
}
