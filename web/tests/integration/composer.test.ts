// The composer wired to the thread store the way its chat page wires it, over the real service.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { __setDbOpenerForTests, runMigrations } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { useConversations } from '@/core/messaging/conversations'
import type { ChatMessage } from '@/core/messaging/models'
import { fetchMessagesPage } from '@/core/messaging/threadApi'
import { getThread } from '@/core/messaging/threadStore'
import { useMessageThread } from '@/core/messaging/useMessageThread'
import { runSessionResets } from '@/core/session/sessionReset'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'
import MessageComposer from '@/messenger/composer/MessageComposer.vue'
import { control, signIn } from './service'

vi.mock('@/core/messaging/pixelSize', () => ({ readPixelSize: async () => null }))
vi.mock('@/core/toast', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))

let db: SqlJsHandle
let wrapper: VueWrapper | undefined
const until = (what: () => boolean, timeout = 10_000) =>
  vi.waitFor(() => expect(what()).toBe(true), { timeout, interval: 20 })

/** The page's part: the thread of conversation 1, a reply target, the composer's handlers. */
const Page = defineComponent({
  setup(_, { expose }) {
    const thread = useMessageThread(1)
    const replyTo = ref<ChatMessage | null>(null)
    expose({ replyTo })
    return () =>
      h(MessageComposer, {
        replyToMessage: replyTo.value,
        onSend: (text: string, replyId: number | null) => void thread.sendText(text, replyId ?? undefined),
        'onCancel-reply': () => (replyTo.value = null),
        onSendAttachments: (text: string, files: File[], replyId: number | null) =>
          thread.sendMedia(files, text, replyId ?? undefined),
      })
  },
})

beforeEach(async () => {
  await runSessionResets()
  setActivePinia(createPinia())
  localStorage.clear()
  await control('reset')
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  installFakeBridge()
  db = await openSqlJs()
  await runMigrations({ execute: db.execute, query: db.select })
  __setDbOpenerForTests(async () => db)
  await signIn('alice')
  await useConversations().loadConversations()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

async function open() {
  wrapper = mount(Page, { attachTo: document.body })
  await until(() => getThread(1).length > 0)
  const field = wrapper.get<HTMLTextAreaElement>('[data-testid="composer-input"]')
  return {
    w: wrapper,
    field,
    async enter(text: string) {
      await field.setValue(text)
      await field.trigger('keydown', { key: 'Enter' })
    },
  }
}
const onService = async (match: (m: ChatMessage) => boolean) =>
  (await fetchMessagesPage(1)).messages.filter(match)

describe('composer against the service', () => {
  it('Enter sends a text as a reply; the service saves it once and the reply bar closes', async () => {
    const c = await open()
    const target = getThread(1).at(-1)!
    ;(c.w.vm as unknown as { replyTo: ChatMessage | null }).replyTo = target
    await flushPromises()
    expect(c.w.find('[data-testid="composer-reply-bar"]').exists()).toBe(true)

    await c.enter('  ответ из композера  ')
    await until(() => getThread(1).some((m) => m.content === 'ответ из композера' && m.status === 'sent'))
    const saved = await onService((m) => m.content === 'ответ из композера')
    expect(saved).toHaveLength(1)
    expect(saved[0].replyTo?.id).toBe(target.id)
    expect(c.w.find('[data-testid="composer-reply-bar"]').exists()).toBe(false)
    expect(c.field.element.value).toBe('')
  })

  it('a picked file is uploaded and saved with its caption', async () => {
    const c = await open()
    const input = c.w.get<HTMLInputElement>('[data-testid="composer-file-input"]')
    const picked = new File([new Uint8Array(3000).fill(7)], 'смета.pdf', { type: 'application/pdf' })
    Object.defineProperty(input.element, 'files', { value: [picked] })
    await input.trigger('change')
    expect(c.w.findAll('[data-testid="composer-pending-item"]')).toHaveLength(1)

    await c.enter('смета за май')
    expect(c.w.findAll('[data-testid="composer-pending-item"]')).toHaveLength(0)
    await until(() => getThread(1).some((m) => m.content === 'смета за май' && m.status === 'sent'))
    const [saved] = await onService((m) => m.content === 'смета за май')
    expect(saved.type).toBe('file')
    expect(saved.attachments.map((a) => [a.fileName, a.fileSize, a.mimeType])).toEqual([
      ['смета.pdf', 3000, 'application/pdf'],
    ])
  })
})
