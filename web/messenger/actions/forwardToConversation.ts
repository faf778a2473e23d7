// The page's forward: the thread store sends the request and passes a refusal on; here the user
// learns of it, where otherwise only the console would.
import { forwardMessage } from '@/core/messaging/threadActions'
import { toast } from '@/core/toast'

export const FORWARD_FAILED_TEXT = 'Не удалось переслать сообщение'

/** True when the service took the forward. */
export async function forwardToConversation(
  sourceConversationId: number,
  messageId: number,
  targetConversationId: number,
): Promise<boolean> {
  try {
    await forwardMessage(sourceConversationId, [messageId], targetConversationId)
    return true
  } catch (e) {
    console.error('[actions] forward failed:', e)
    toast.error(FORWARD_FAILED_TEXT)
    return false
  }
}
