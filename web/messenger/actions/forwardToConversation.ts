// A forward the service refuses reaches the user as a toast, where otherwise only the console
// would hear of it.
import { toast } from '@/core/toast'

export const FORWARD_FAILED_TEXT = 'Не удалось переслать сообщение'

/** Runs the thread's forward; true when the service took it. */
export async function forwardWithToast(forward: () => Promise<unknown>): Promise<boolean> {
  try {
    await forward()
    return true
  } catch (e) {
    console.error('[actions] forward failed:', e)
    toast.error(FORWARD_FAILED_TEXT)
    return false
  }
}
