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

// Messages are never changed in place: a day, once read from a message's time, stays its day. The
// items are rebuilt on every change of a thread, and a long thread would parse every time again.
const days = new WeakMap<ChatMessage, string>()

function dayOf(message: ChatMessage): string {
  let key = days.get(message)
  if (key === undefined) days.set(message, (key = dayKey(message.createdAt)))
  return key
}

// The items are rebuilt at every change of a long thread, which mostly keeps its messages and
// their order: a message's item is kept while the message before it stays the same. (Date items
// are made anew: their labels depend on today.)
const messageItems = new WeakMap<ChatMessage, MessageItem>()

function itemOf(message: ChatMessage, previous: ChatMessage | null): MessageItem {
  let item = messageItems.get(message)
  if (item === undefined || item.previous !== previous) {
    item = { kind: 'message', key: String(message.id), message, previous }
    messageItems.set(message, item)
  }
  return item
}

export function buildThreadItems(messages: readonly ChatMessage[]): ThreadItem[] {
  const items: ThreadItem[] = []
  let day = ''
  let previous: ChatMessage | null = null
  for (const message of messages) {
    const key = dayOf(message)
    // An unparseable time never opens a new day.
    if (key && key !== day) {
      items.push({ kind: 'date', key: `date-${key}`, label: formatDayLabel(message.createdAt) })
      day = key
    }
    items.push(itemOf(message, previous))
    previous = message
  }
  return items
}
