// Push-to-talk: the mode switch, the release delay and whether the key is held. Mode and delay are
// device preferences (sign-out keeps them); the pressed flag lives as long as the page.
import { ref } from 'vue'

export const PTT_ENABLED_KEY = 'kavro_desktop_ptt_v1'
export const PTT_TAIL_KEY = 'kavro_desktop_ptt_tail_v1'
export const PTT_TAIL_MAX_MS = 2000
export const PTT_TAIL_DEFAULT_MS = 200

function clampTail(ms: number): number {
  if (Number.isNaN(ms)) return PTT_TAIL_DEFAULT_MS
  return Math.min(PTT_TAIL_MAX_MS, Math.max(0, Math.round(ms)))
}

function readEnabled(): boolean {
  try {
    return localStorage.getItem(PTT_ENABLED_KEY) === '1'
  } catch {
    return false
  }
}

function readTail(): number {
  try {
    const raw = localStorage.getItem(PTT_TAIL_KEY)
    if (raw === null || raw.trim() === '') return PTT_TAIL_DEFAULT_MS
    const ms = Number(raw)
    return Number.isFinite(ms) ? clampTail(ms) : PTT_TAIL_DEFAULT_MS
  } catch {
    return PTT_TAIL_DEFAULT_MS
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    /* storage unavailable: the value lasts as long as the page */
  }
}

export const pushToTalkEnabled = ref(readEnabled())
export const pushToTalkTailMs = ref(readTail())
/** The key is held, or its release delay is still running. */
export const pushToTalkPressed = ref(false)

export const isPushToTalkEnabled = (): boolean => pushToTalkEnabled.value

export function setPushToTalkEnabled(on: boolean): void {
  pushToTalkEnabled.value = on
  if (!on) pushToTalkPressed.value = false
  write(PTT_ENABLED_KEY, on ? '1' : '0')
}

export function setPushToTalkTailMs(ms: number): void {
  pushToTalkTailMs.value = clampTail(ms)
  write(PTT_TAIL_KEY, String(pushToTalkTailMs.value))
}
