// The edit of one message from a conversation page: which message the composer edits, and when
// the service refuses the edit, the same message back in the edit bar with the typed text and the
// service's reason, unless the user has moved on (another conversation, another edit).
import { computed, ref, watch, type Ref } from 'vue'
import { editFailureText, type ChatMessage } from '@/core/messaging'

export function useMessageEdit(
  conversationId: Ref<number | null>,
  messages: Ref<readonly ChatMessage[]>,
  edit: (messageId: number, text: string) => Promise<unknown>,
) {
  const editing = ref<ChatMessage | null>(null)
  const refused = ref<{ text: string; reason: string } | null>(null)

  function start(message: ChatMessage | null): void {
    refused.value = null
    editing.value = message
  }

  // The composer has left edit mode already; the thread store shows the edit at once and puts the
  // message back when the service refuses.
  async function submit(text: string): Promise<void> {
    const target = editing.value
    const id = conversationId.value
    start(null)
    if (!target || id === null) return
    try {
      await edit(target.id, text)
    } catch (e) {
      console.error('[chat] edit failed:', e)
      if (conversationId.value !== id || editing.value) return
      const message = messages.value.find((m) => m.id === target.id)
      if (!message) return
      refused.value = { text, reason: editFailureText(e) }
      editing.value = message
    }
  }

  // An edit never outlives its conversation.
  watch(conversationId, () => start(null))

  return {
    editing,
    start,
    submit,
    editText: computed(() => refused.value?.text ?? null),
    editError: computed(() => refused.value?.reason ?? null),
  }
}
