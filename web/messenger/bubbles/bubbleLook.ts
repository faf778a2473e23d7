// What the general bubble derives from a message: its colours, its footer mark and its time texts.
import type { ChatMessage } from '@/core/messaging/models'

export type BubbleVariant = 'default' | 'muted' | 'destructive'

export function bubbleVariant(message: Pick<ChatMessage, 'status'>, isOwn: boolean): BubbleVariant {
  if (!isOwn) return 'muted'
  return message.status === 'failed' ? 'destructive' : 'default'
}

const FULL = new Intl.DateTimeFormat('ru-RU', {
  day: 'numeric',
  month: 'long',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
})

/** The full local date and time of the time's tooltip; empty when unparseable. */
export function fullDateTime(iso: string): string {
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return ''
  return FULL.format(d)
}
