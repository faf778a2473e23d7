// The hotkey engine: three actions, their accelerator texts (stored on the device), the page's key
// listeners and, in the desktop shell, the native global keys that work while the window is not
// focused. The native side knows the actions only by their index in `HOTKEY_ACTIONS`.
import { reactive } from 'vue'
import { currentWindowLabel, invoke, isDesktopShell, listen, type ShellEvent } from '../shell/bridge'

export type HotkeyAction = 'toggleMic' | 'toggleDeafen' | 'pushToTalk'

/** Table order; the index is the id exchanged with the native side. */
export const HOTKEY_ACTIONS: readonly HotkeyAction[] = ['toggleMic', 'toggleDeafen', 'pushToTalk']

export interface HotkeyActionInfo {
  action: HotkeyAction
  label: string
  hint: string
  defaultAccelerator: string
}

export const hotkeyActions: readonly HotkeyActionInfo[] = [
  {
    action: 'toggleMic',
    label: 'Выкл/вкл микрофон',
    hint: 'Переключение микрофона в голосовом канале',
    defaultAccelerator: 'CommandOrControl+M',
  },
  {
    action: 'toggleDeafen',
    label: 'Выкл/вкл наушники',
    hint: 'Отключение звука (деафен)',
    defaultAccelerator: 'CommandOrControl+Shift+D',
  },
  {
    action: 'pushToTalk',
    label: 'Рация (говорить)',
    hint: 'Микрофон открыт, пока клавиша зажата. Действует в режиме рации',
    defaultAccelerator: 'Alt+V',
  },
]

export type HotkeyAccelerators = Record<HotkeyAction, string>

export const HOTKEYS_STORAGE_KEY = 'kavro_desktop_hotkeys_v1'

const REGISTER_COMMAND = 'register_global_key'
const UNREGISTER_ALL_COMMAND = 'unregister_all_global_keys'
const NATIVE_KEY_EVENT = 'kavr-global-key'
const NATIVE_KEY_UP_EVENT = 'kavr-global-key-up'

function defaults(): HotkeyAccelerators {
  return Object.fromEntries(hotkeyActions.map((a) => [a.action, a.defaultAccelerator])) as HotkeyAccelerators
}

/** Non-empty, and every "+"-separated part non-empty and without blanks around it. */
export function isValidAccelerator(text: unknown): text is string {
  if (typeof text !== 'string' || text === '') return false
  return text.split('+').every((part) => part !== '' && part.trim() === part)
}

function load(): HotkeyAccelerators {
  const out = defaults()
  try {
    const raw = localStorage.getItem(HOTKEYS_STORAGE_KEY)
    if (raw === null) return out
    const stored: unknown = JSON.parse(raw)
    if (!stored || typeof stored !== 'object') return out
    for (const action of HOTKEY_ACTIONS) {
      const value = (stored as Record<string, unknown>)[action]
      if (isValidAccelerator(value)) out[action] = value
    }
  } catch {
    /* unreadable: the defaults */
  }
  return out
}

function save(): void {
  try {
    localStorage.setItem(HOTKEYS_STORAGE_KEY, JSON.stringify({ ...hotkeyAccelerators }))
  } catch {
    /* storage unavailable: the bindings last as long as the page */
  }
}

export const hotkeyAccelerators = reactive<HotkeyAccelerators>(load())

export function getHotkeyAccelerator(action: HotkeyAction): string {
  return hotkeyAccelerators[action] ?? ''
}

export function setHotkeyAccelerator(action: HotkeyAction, accelerator: string): Promise<void> {
  hotkeyAccelerators[action] = accelerator
  save()
  return registerHotkeys()
}

export function resetHotkeyAccelerators(): Promise<void> {
  Object.assign(hotkeyAccelerators, defaults())
  save()
  return registerHotkeys()
}

// ---- key events → accelerator text ----

// Keys the event's `key` names better than its code; null: not a main key.
const KEY_MAP = new Map<string, string | null>([
  [' ', 'Space'],
  ['ArrowUp', 'Up'],
  ['ArrowDown', 'Down'],
  ['ArrowLeft', 'Left'],
  ['ArrowRight', 'Right'],
  ...['Control', 'Shift', 'Alt', 'Meta', 'Escape', 'CapsLock', 'NumLock', 'ScrollLock'].map(
    (key) => [key, null] as const,
  ),
])

function mainKeyOf(event: KeyboardEvent): string | null {
  const code = event.code ?? ''
  if (code.startsWith('Numpad')) return code
  const mapped = KEY_MAP.get(event.key)
  if (mapped !== undefined) return mapped
  if (/^Key[A-Z]$/.test(code)) return code.slice(3)
  if (/^Digit[0-9]$/.test(code)) return code.slice(5)
  return code || null
}

/** The accelerator text of a key press; null for Escape, a bare modifier or lock key, or nonsense. */
export function acceleratorFromKeyEvent(event: KeyboardEvent): string | null {
  const main = mainKeyOf(event)
  if (main === null) return null
  const parts: string[] = []
  if (event.ctrlKey || event.metaKey) parts.push('CommandOrControl')
  if (event.shiftKey) parts.push('Shift')
  if (event.altKey) parts.push('Alt')
  parts.push(main)
  const text = parts.join('+')
  return isValidAccelerator(text) ? text : null
}

// ---- actions ----

export interface HotkeyHandlers {
  toggleMic: () => void
  toggleDeafen: () => void
  pushToTalkStart?: () => void
  pushToTalkEnd?: () => void
}

let handlers: HotkeyHandlers = { toggleMic: () => {}, toggleDeafen: () => {} }
let suspended = false

export function setHotkeyHandlers(next: HotkeyHandlers): void {
  handlers = next
}

/**
 * While true the page's key listeners ignore presses and releases, and the native global keys
 * their presses (the editor is recording a combination). Native releases still count, so a
 * push-to-talk held as the recording starts cannot stay open.
 */
export function setHotkeysSuspended(on: boolean): void {
  suspended = on
}

function press(action: HotkeyAction): void {
  if (action === 'toggleMic') handlers.toggleMic()
  else if (action === 'toggleDeafen') handlers.toggleDeafen()
  else handlers.pushToTalkStart?.()
}

function release(action: HotkeyAction): void {
  if (action === 'pushToTalk') handlers.pushToTalkEnd?.()
}

function actionAt(payload: unknown): HotkeyAction | undefined {
  return typeof payload === 'number' && Number.isInteger(payload) ? HOTKEY_ACTIONS[payload] : undefined
}

// ---- page listeners and native events ----

const MODIFIER_OF_KEY = new Map([
  ['Alt', 'Alt'],
  ['Control', 'CommandOrControl'],
  ['Meta', 'CommandOrControl'],
  ['Shift', 'Shift'],
])

function onKeyDown(event: KeyboardEvent): void {
  if (suspended || event.repeat) return
  const accelerator = acceleratorFromKeyEvent(event)
  if (!accelerator) return
  const action = HOTKEY_ACTIONS.find((a) => hotkeyAccelerators[a] === accelerator)
  if (!action) return
  event.preventDefault()
  event.stopPropagation()
  console.info(`[hotkeys] webview keydown "${accelerator}" => ${action}`)
  press(action)
}

// Releasing the main key or any modifier the binding holds ends it, so letting go of Alt before V
// ends push-to-talk as well.
function onKeyUp(event: KeyboardEvent): void {
  if (suspended) return
  const main = mainKeyOf(event)
  const modifier = MODIFIER_OF_KEY.get(event.key)
  for (const action of HOTKEY_ACTIONS) {
    const binding = hotkeyAccelerators[action]
    if (!binding) continue
    const parts = binding.split('+')
    const last = parts[parts.length - 1]
    if ((main !== null && main === last) || (modifier && parts.slice(0, -1).includes(modifier)))
      release(action)
  }
}

function onBlur(): void {
  handlers.pushToTalkEnd?.()
}

// The press of a focused window reaches the page listener too; only one of the two may act.
function onNativeKey(event: ShellEvent): void {
  if (suspended || document.hasFocus()) return
  const action = actionAt(event.payload)
  if (action) press(action)
}

function onNativeKeyUp(event: ShellEvent): void {
  const action = actionAt(event.payload)
  if (action) release(action)
}

// The native registry belongs to the process: only the main window fills it and follows its
// events, so a secondary window (the incoming call) never clears the bindings or the held keys.
function nativeRoad(): boolean {
  return isDesktopShell() && currentWindowLabel() === 'main'
}

let removers: Array<() => void> | null = null

function installListeners(): void {
  if (removers) return
  window.addEventListener('keydown', onKeyDown, true)
  window.addEventListener('keyup', onKeyUp, true)
  window.addEventListener('blur', onBlur)
  const installed: Array<() => void> = [
    () => window.removeEventListener('keydown', onKeyDown, true),
    () => window.removeEventListener('keyup', onKeyUp, true),
    () => window.removeEventListener('blur', onBlur),
  ]
  removers = installed
  if (nativeRoad()) {
    for (const [name, handler] of [
      [NATIVE_KEY_EVENT, onNativeKey],
      [NATIVE_KEY_UP_EVENT, onNativeKeyUp],
    ] as const) {
      listen(name, handler).then(
        (unlisten) => (removers === installed ? installed.push(unlisten) : unlisten()),
        (e: unknown) => console.warn(`[hotkeys] cannot listen to ${name}:`, e),
      )
    }
  }
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

async function registerNative(): Promise<void> {
  try {
    await invoke(UNREGISTER_ALL_COMMAND)
  } catch {
    /* nothing registered, or the command is missing: register anyway */
  }
  for (const [id, action] of HOTKEY_ACTIONS.entries()) {
    const accelerator = hotkeyAccelerators[action]
    if (!isValidAccelerator(accelerator)) {
      console.warn(`[hotkeys] Skipping invalid binding "${accelerator ?? ''}" for ${action}`)
      continue
    }
    try {
      await invoke(REGISTER_COMMAND, { id, shortcut: accelerator })
    } catch (e) {
      // The page listener still handles this binding while the window has the focus.
      console.warn(`[hotkeys] Failed to register "${accelerator}" for ${action}: ${errorText(e)}`)
    }
  }
}

// Re-registrations run one after another: one that starts while another is under way would clear
// its bindings half-way and leave a stale one behind.
let registering: Promise<void> = Promise.resolve()

/** Installs the page listeners (once) and, in the shell, registers every binding natively anew. */
export function registerHotkeys(): Promise<void> {
  installListeners()
  if (!nativeRoad()) return Promise.resolve()
  const run = registering.then(registerNative)
  registering = run.catch(() => {})
  return run
}

/** Tests only: forget the listeners and the handlers, as a fresh page would. */
export function __resetHotkeyEngineForTests(): void {
  for (const remove of removers ?? []) remove()
  removers = null
  handlers = { toggleMic: () => {}, toggleDeafen: () => {} }
  suspended = false
  registering = Promise.resolve()
  Object.assign(hotkeyAccelerators, load())
}
