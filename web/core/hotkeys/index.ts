// The hotkey engine and push-to-talk.
export {
  HOTKEY_ACTIONS,
  HOTKEYS_STORAGE_KEY,
  hotkeyActions,
  hotkeyAccelerators,
  acceleratorFromKeyEvent,
  isValidAccelerator,
  getHotkeyAccelerator,
  setHotkeyAccelerator,
  resetHotkeyAccelerators,
  setHotkeysSuspended,
  registerHotkeys,
  setHotkeyHandlers,
  type HotkeyAction,
  type HotkeyActionInfo,
  type HotkeyAccelerators,
  type HotkeyHandlers,
} from './hotkeyEngine'
export {
  PTT_TAIL_MAX_MS,
  pushToTalkEnabled,
  pushToTalkTailMs,
  pushToTalkPressed,
  isPushToTalkEnabled,
  setPushToTalkEnabled,
  setPushToTalkTailMs,
} from './pushToTalk'
export { useHotkeyActions } from './useHotkeyActions'
