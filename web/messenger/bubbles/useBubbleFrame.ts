// What every kind of bubble does around its content: the sender's avatar and name by the thread's
// rules, the side it sits on, and the message menu with its save action.
import { computed, ref } from 'vue'
import { shouldShowMessageHeader } from '@/core/messaging/display'
import { isLocalMessageId, type ChatMessage } from '@/core/messaging/models'
import { canResend } from '@/core/messaging/threadSends'
import { useMessageMenu } from '@/messenger/actions/menuToken'
import { canSaveAttachment, saveMessageAttachment } from '@/messenger/actions/saveMessageAttachment'

export interface BubbleFrameProps {
  message: ChatMessage
  previous?: ChatMessage | null
  isOwn: boolean
  isDirect: boolean
}

export function useBubbleFrame(props: BubbleFrameProps) {
  const menu = useMessageMenu()
  // A thread draws a hundred bubbles and more at once, and the menu (with its delete confirmation)
  // costs more than the bubble itself: it is mounted the first time it is asked for and then kept,
  // so the confirmation outlives the menu that opened it.
  const menuMounted = ref(false)

  function onContextMenu(event: MouseEvent): void {
    menuMounted.value = true
    menu.onContextMenu(event)
  }

  const showAvatar = computed(() => !props.isOwn && !props.isDirect)
  const showHeader = computed(
    () =>
      Boolean(props.message.senderName) &&
      shouldShowMessageHeader(props.message, props.previous, props.isDirect),
  )
  const align = computed<'start' | 'end'>(() => (props.isOwn ? 'end' : 'start'))
  const savable = computed(() => canSaveAttachment(props.message))
  // A message the service never saved has no id there: it can only be sent again, copied or dropped.
  const unsent = computed(() => props.isOwn && isLocalMessageId(props.message.id))
  const resendable = computed(() => unsent.value && canResend(props.message))

  function onSaveAttachment(): void {
    // A failure is already shown as a toast.
    saveMessageAttachment(props.message).catch(() => undefined)
  }

  return {
    menu,
    menuMounted,
    onContextMenu,
    showAvatar,
    showHeader,
    align,
    savable,
    onSaveAttachment,
    unsent,
    resendable,
  }
}
