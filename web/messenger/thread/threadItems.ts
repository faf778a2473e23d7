// The thread's render items: messages oldest first, a date pill before the first message of each day.
import { dayKey, extendsThread, formatDayLabel, type ChatMessage } from '@/core/messaging'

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

/** The items of one thread's list, to build the next list's from when that only adds to its end. */
export interface BuiltItems {
  messages: readonly ChatMessage[]
  items: ThreadItem[]
  /** The day of the last message that had one, and the day the labels were made on. */
  day: string
  today: string
}

export function buildThreadItems(messages: readonly ChatMessage[], before?: BuiltItems): BuiltItems {
  const today = dayKey(new Date().toISOString())
  let items: ThreadItem[] = []
  let day = ''
  let from = 0
  // A burst only adds at the end: the items before stay (unless a new day relabelled the pills).
  if (before && before.today === today && extendsThread(before.messages, messages)) {
    items = before.items.slice()
    day = before.day
    from = before.messages.length
  }
  let previous: ChatMessage | null = from > 0 ? messages[from - 1]! : null
  for (let i = from; i < messages.length; i++) {
    const message = messages[i]!
    const key = dayOf(message)
    // An unparseable time never opens a new day.
    if (key && key !== day) {
      items.push({ kind: 'date', key: `date-${key}`, label: formatDayLabel(message.createdAt) })
      day = key
    }
    items.push(itemOf(message, previous))
    previous = message
  }
  return { messages, items, day, today }
}
