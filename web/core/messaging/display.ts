// Texts and markup the message views draw from a message.
import type { ChatMessage } from './models'

const LOCALE = 'ru-RU'

function parse(iso: string): Date | null {
  const d = new Date(iso)
  return Number.isNaN(d.getTime()) ? null : d
}

// Building a formatter costs far more than formatting with one, and every bubble formats its time.
const TIME = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit' })
const DAY = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long' })
const DAY_OF_YEAR = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' })

export function formatTime(iso: string): string {
  const d = parse(iso)
  return d ? TIME.format(d) : ''
}

function localDayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`
}

/** Equal for two times of the same local calendar day. */
export function dayKey(iso: string): string {
  const d = parse(iso)
  return d ? localDayKey(d) : ''
}

export function formatDayLabel(iso: string): string {
  const d = parse(iso)
  if (!d) return ''
  const now = new Date()
  if (localDayKey(d) === localDayKey(now)) return 'Сегодня'
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  if (localDayKey(d) === localDayKey(yesterday)) return 'Вчера'
  return (d.getFullYear() !== now.getFullYear() ? DAY_OF_YEAR : DAY).format(d)
}

const TYPE_LABELS: Record<string, string> = {
  image: 'Фото',
  video: 'Видео',
  video_circle: 'Видеокружок',
  voice: 'Голосовое сообщение',
  file: 'Файл',
  sticker: 'Стикер',
  system: 'Системное сообщение',
}

export function messagePreviewText(message: Pick<ChatMessage, 'content' | 'type'>): string {
  const text = message.content?.trim()
  if (text) return text
  return TYPE_LABELS[message.type] ?? 'Сообщение'
}

const ENTITIES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c])
}

// Characters that never belong to a link: white space, angle brackets, the double quote, braces,
// the vertical bar, the backslash, the caret, the backtick and square brackets.
const URL_CHAR = '[^\\s<>"{}|\\\\^`\\[\\]]'
const LINK = new RegExp(
  `https?://${URL_CHAR}+|www\\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\\.[a-z]{2,})+${URL_CHAR}*`,
  'gi',
)
const LINK_CLASSES = 'underline underline-offset-2 decoration-current/40 hover:decoration-current'

/** Escaped HTML of the text with every link made an anchor that opens outside the page. */
export function linkifyText(text: string): string {
  let html = ''
  let last = 0
  for (const m of text.matchAll(LINK)) {
    const link = m[0]
    const at = m.index ?? 0
    html += escapeHtml(text.slice(last, at))
    const href = /^https?:\/\//i.test(link) ? link : `https://${link}`
    html += `<a href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer" class="${LINK_CLASSES}">${escapeHtml(link)}</a>`
    last = at + link.length
  }
  return html + escapeHtml(text.slice(last))
}

type HeaderMessage = Pick<ChatMessage, 'senderId' | 'createdAt'>

export function shouldShowMessageHeader(
  message: HeaderMessage,
  previous: HeaderMessage | null | undefined,
  hide = false,
): boolean {
  if (hide) return false
  if (!previous || dayKey(previous.createdAt) !== dayKey(message.createdAt)) return true
  return previous.senderId !== message.senderId
}

/** At most `max` UTF-16 units of `text`, never cutting a character outside the basic plane in two. */
export function startOf(text: string, max: number): string {
  if (text.length <= max) return text
  const code = text.charCodeAt(max - 1)
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max)
}
