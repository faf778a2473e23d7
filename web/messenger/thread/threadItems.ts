// The thread's render items: messages oldest first, a date pill before the first message of each day.
import { dayKey, formatDayLabel, type ChatMessage } from '@/core/messaging'

export interface DateItem {
  kind: 'date'
  key: string
  label: string
}

export interface MessageItem {
  kind: 'message'
  key: string
  message: ChatMessage
  previous: ChatMessage | null
}

export type ThreadItem = DateItem | MessageItem

export function buildThreadItems(messages: readonly ChatMessage[]): ThreadItem[] {
  const items: ThreadItem[] = []
  let day = ''
  let previous: ChatMessage | null = null
  for (const message of messages) {
    const key = dayKey(message.createdAt)
    // An unparseable time never opens a new day.
    if (key && key !== day) {
      items.push({ kind: 'date', key: `date-${key}`, label: formatDayLabel(message.createdAt) })
      day = key
    }
    items.push({ kind: 'message', key: String(message.id), message, previous })
    previous = message
  }
  return items
}
