// A conversation thread of `?n=` messages (10,000 by default) for the thread benchmark.
import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import type { ChatMessage } from '@/core/messaging'
import MessageThread from '@/messenger/thread/MessageThread.vue'
import { TooltipProvider } from '@/ui/tooltip'
import '@/ui/styles.css'

const count = Number(new URLSearchParams(location.search).get('n') ?? 10_000)
const start = Date.UTC(2024, 0, 1)
const messages: ChatMessage[] = Array.from({ length: count }, (_, i) => ({
  id: i + 1,
  conversationId: 1,
  senderId: i % 3 === 0 ? 'user-alice' : 'user-bob',
  senderName: '',
  type: 'text',
  content: i % 7 === 0 ? `Сообщение ${i + 1}: ${'длинная строка текста '.repeat(12)}` : `Сообщение ${i + 1}`,
  attachments: [],
  status: 'sent',
  isEdited: i % 11 === 0,
  isForwarded: false,
  forwardedFromId: null,
  forwardedFromName: null,
  // about forty messages a day, so the thread has its date pills
  createdAt: new Date(start + i * 36 * 60_000).toISOString(),
  replyTo: null,
  durationSeconds: null,
  waveformPeaks: null,
  mediaSize: null,
  transcript: null,
  isListened: false,
  linkPreview: null,
  reactions: i % 13 === 0 ? [{ emoji: 'heart', count: 1, userIds: ['user-bob'], self: false }] : [],
}))

performance.mark('thread:mount-start')
createApp({
  // The application's root provides the tooltips' context; without it every bubble's time tooltip throws.
  render: () =>
    h(TooltipProvider, null, () =>
      h(MessageThread, {
        messages,
        loading: false,
        loadingOlder: false,
        hasMore: false,
        currentUserId: 'user-alice',
        isDirect: true,
      }),
    ),
})
  .use(createPinia())
  .mount('#app')
requestAnimationFrame(() => setTimeout(() => performance.mark('thread:first-render')))
