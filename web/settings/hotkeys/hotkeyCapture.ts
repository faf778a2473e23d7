// Recording a new combination for one hotkey action: while it runs every key press is swallowed
// and the engine's hotkeys are suspended; Escape cancels; a combination another action holds is
// refused with a message, as is one without a modifier for the two toggles (a bare letter would
// fire whenever the user types it in any program). Shift alone does not count for them with a key
// that types or moves the cursor (Shift+K is a capital K, Shift+Left selects): only with F1–F24.
import { ref } from 'vue'
import {
  acceleratorFromKeyEvent,
  hotkeyAccelerators,
  hotkeyActions,
  setHotkeyAccelerator,
  setHotkeysSuspended,
  type HotkeyAction,
} from '@/core/hotkeys'

/** Meta counts as Ctrl in the accelerator text. */
const MODIFIERS = new Set(['CommandOrControl', 'Alt'])
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/
/** Push-to-talk is held, not toggled: a single key (F8) is the usual choice for it. */
const NEEDS_MODIFIER: ReadonlySet<HotkeyAction> = new Set(['toggleMic', 'toggleDeafen'])

export const MODIFIER_REQUIRED =
  'Для этого действия нужна комбинация с Ctrl или Alt (Shift — только с F1–F24)'

function hasToggleModifier(parts: string[]): boolean {
  const modifiers = parts.slice(0, -1)
  if (modifiers.some((p) => MODIFIERS.has(p))) return true
  return modifiers.includes('Shift') && FUNCTION_KEY.test(parts[parts.length - 1]!)
}

export function conflictMessage(label: string): string {
  return `Комбинация уже используется для «${label}»`
}

/** Why the accelerator cannot be bound to the action, or null when it can. */
export function bindingRefusal(action: HotkeyAction, accelerator: string): string | null {
  const owner = hotkeyActions.find((a) => a.action !== action && hotkeyAccelerators[a.action] === accelerator)
  if (owner) return conflictMessage(owner.label)
  if (NEEDS_MODIFIER.has(action) && !hasToggleModifier(accelerator.split('+'))) return MODIFIER_REQUIRED
  return null
}

export function useHotkeyCapture() {
  const capturing = ref<HotkeyAction | null>(null)
  const message = ref<string | null>(null)

  function onKeyDown(event: KeyboardEvent) {
    event.preventDefault()
    event.stopPropagation()
    event.stopImmediatePropagation()
    const action = capturing.value
    if (!action) return
    if (event.key === 'Escape') {
      stop()
      return
    }
    const accelerator = acceleratorFromKeyEvent(event)
    if (!accelerator) return
    const refusal = bindingRefusal(action, accelerator)
    if (refusal) {
      message.value = refusal
      return
    }
    void setHotkeyAccelerator(action, accelerator)
    stop()
  }

  // The release of a swallowed press must not reach the page either (it would end push-to-talk
  // in the middle of another binding's capture, or type into a field).
  function onKeyUp(event: KeyboardEvent) {
    event.preventDefault()
    event.stopPropagation()
    event.stopImmediatePropagation()
  }

  function start(action: HotkeyAction) {
    message.value = null
    if (!capturing.value) {
      setHotkeysSuspended(true)
      document.addEventListener('keydown', onKeyDown, true)
      document.addEventListener('keyup', onKeyUp, true)
    }
    capturing.value = action
  }

  function stop() {
    if (!capturing.value) return
    capturing.value = null
    message.value = null
    setHotkeysSuspended(false)
    document.removeEventListener('keydown', onKeyDown, true)
    document.removeEventListener('keyup', onKeyUp, true)
  }

  function clearMessage() {
    message.value = null
  }

  return { capturing, message, start, stop, clearMessage }
}
