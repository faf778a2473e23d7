// What a person learns when a screen share does not start or stop: one Russian text that says what
// to do, with the engine's words in the log. Closing the picker is a choice, not a failure.
import { deviceErrorText } from '../devices/deviceErrors'
import { isRussianText } from '../failureText'
import { appLog } from '../shell/log'
import { toast } from '../toast'

/** The picker closed by the person: the browser words it as a refusal not made by the system. */
export function shareRefusedAtPicker(error: unknown): boolean {
  return error instanceof Error && error.name === 'NotAllowedError' && !/system/i.test(error.message)
}

export function tellShareFailed(error: unknown): void {
  if (shareRefusedAtPicker(error)) {
    appLog('info', '[screenShare] the picker was closed:', error)
    return
  }
  appLog('warn', '[screenShare] screen share failed:', error)
  toast.error(deviceErrorText(error, 'screen'))
}

/** The native share's fallback: a start that failed for no reason a person could act on. */
export const NATIVE_SHARE_ERROR = 'Не удалось начать нативный захват экрана'

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '')
// What the screen's texts say of a failure they cannot name.
const UNNAMED_SCREEN_FAILURE = deviceErrorText('', 'screen')

/**
 * A failed share as a status line says it: our own (Russian) text as it is; an engine's words
 * that name a cause the person can act on, as that cause's text; anything else, the fallback.
 * The engine's words themselves are for the log.
 */
export function shareFailureText(e: unknown, fallback: string): string {
  const message = messageOf(e)
  if (isRussianText(message)) return message
  if (!message) return fallback
  const text = deviceErrorText(e, 'screen')
  return text === UNNAMED_SCREEN_FAILURE ? fallback : text
}
