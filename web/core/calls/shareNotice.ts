// What a person learns when a screen share does not start or stop: one Russian text that says what
// to do, with the engine's words in the log. Closing the picker is a choice, not a failure.
import { deviceErrorText } from '../devices/deviceErrors'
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
