// Texts of the info panel: the masked phone, sizes, and the call history's lines.
import { formatFileSize } from '../actions/saveAttachmentToDisk'
import type { CallHistoryEntry } from '@/core/services/callHistory'

const MASK = '•'

/** First digit(s), one "•" per hidden digit, the last two digits; "+" kept in front. */
export function maskPhone(phone: string): string {
  const digits = phone.replace(/\D/g, '')
  if (digits.length < 5) return MASK.repeat(6)
  const head = Math.max(1, digits.length - 10)
  const masked = digits.slice(0, head) + MASK.repeat(digits.length - head - 2) + digits.slice(-2)
  return phone.trimStart().startsWith('+') ? `+${masked}` : masked
}

/** 1536 → "1.5 KB", 1024 → "1 KB": the save toasts use the same form. */
export const formatAttachmentSize = formatFileSize

const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const pad = (n: number) => String(n).padStart(2, '0')

export function formatCallTimestamp(createdAt: string, now: number = Date.now()): string {
  const at = Date.parse(createdAt)
  if (!Number.isFinite(at)) return ''
  const age = now - at
  if (age < MINUTE) return 'только что'
  if (age < HOUR) return `${String(Math.floor(age / MINUTE))} мин. назад`
  if (age < DAY) return `${String(Math.floor(age / HOUR))} ч. назад`
  if (age < 7 * DAY) return `${String(Math.floor(age / DAY))} дн. назад`
  const d = new Date(at)
  const date = `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${String(d.getFullYear())}`
  return `${date} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

export function formatCallDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  return `${String(Math.floor(whole / 60))}:${pad(whole % 60)}`
}

const UNANSWERED_NOTES = new Map([
  ['missed', 'пропущен'],
  ['rejected', 'отклонён'],
  ['timeout', 'без ответа'],
])

/** The note of a call that was not answered ("пропущен"…), null for an answered one. */
export const unansweredNote = (status: string): string | null => UNANSWERED_NOTES.get(status) ?? null

export function callHistoryLabel(
  entry: Pick<CallHistoryEntry, 'status' | 'caller_id'>,
  peerUserId: string | null,
): string {
  if (entry.status === 'missed') return 'Пропущенный'
  if (entry.status === 'rejected') return 'Отклонённый'
  if (entry.status === 'timeout') return 'Не отвечал'
  return entry.caller_id === peerUserId ? 'Входящий' : 'Исходящий'
}
