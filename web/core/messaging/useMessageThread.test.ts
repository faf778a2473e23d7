import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { useConversations } from './conversations'
import { getThread } from './threadStore'
import { flush, held, json, page, rec, refuse, setUpThreads, type Kit } from './threadTestKit'
import { useMessageThread } from './useMessageThread'

let kit: Kit
const READ = 'PUT /v1/chat/conversations/1/read'
const PAGE = 'GET /v1/chat/conversations/1/messages'

beforeEach(async () => {
  kit = await setUpThreads()
  setActivePinia(createPinia())
  kit.route(READ, () => json({}))
  kit.route('PUT /v1/chat/conversations/2/read', () => json({}))
  kit.route(PAGE, () => page([1, 2], false))
  kit.route('GET /v1/chat/conversations/2/messages', () => json({ data: [rec(7, { conversation_id: 2 })] }))
  kit.route('GET /v1/chat/conversations', () =>
    json({ data: [{ id: 1, type: 'direct', name: 'bob', unread_count: 3 }] }),
  )
  kit.route('POST /v1/chat/users/presence', () => json({ data: [] }))
})

afterEach(async () => {
  await flush() // answers still on their way land in this test's service
  vi.unstubAllGlobals()
})

function mount(id: ReturnType<typeof ref<number | null>>) {
  const scope = effectScope()
  const thread = scope.run(() => useMessageThread(id))!
  return { thread, stop: () => scope.stop() }
}

describe('useMessageThread', () => {
  it('opens an unloaded conversation with a load, a loaded one with a read mark, and the badge follows', async () => {
    const list = useConversations()
    await list.loadConversations()
    const id = ref<number | null>(1)
    const { thread, stop } = mount(id)
    await flush()
    expect(thread.messages.value.map((m) => m.id)).toEqual([1, 2])
    expect(kit.count(PAGE)).toBe(1)
    expect(list.conversations.value[0].unreadCount).toBe(0)

    id.value = 2
    await flush()
    expect(thread.messages.value.map((m) => m.id)).toEqual([7])
    const reads = kit.count(READ)
    id.value = 1
    await flush()
    expect(kit.count(PAGE)).toBe(1) // loaded already: only marked read
    expect(kit.count(READ)).toBe(reads + 1)
    stop()
  })

  it('marks the loaded conversation read when the window comes back, until the owner ends', async () => {
    const { stop } = mount(ref(1))
    await flush()
    const reads = kit.count(READ)
    window.dispatchEvent(new Event('focus'))
    await flush()
    expect(kit.count(READ)).toBe(reads + 1)
    stop()
    window.dispatchEvent(new Event('focus'))
    document.dispatchEvent(new Event('visibilitychange'))
    await flush()
    expect(kit.count(READ)).toBe(reads + 1)
  })

  it("clears the previous conversation's error when the id changes", async () => {
    kit.route(PAGE, () => refuse('Нет доступа', 403))
    const id = ref<number | null>(1)
    const { thread, stop } = mount(id)
    await flush()
    expect(thread.error.value).toBe('Нет доступа')
    id.value = 2
    await nextTick()
    id.value = 1
    await nextTick()
    expect(thread.error.value).toBeNull()
    stop()
  })

  it('an older page asked for one conversation stays there after switching to another', async () => {
    kit.route(PAGE, () => page([51, 52], true))
    const id = ref<number | null>(1)
    const { thread, stop } = mount(id)
    await flush()
    const older = held()
    kit.route(PAGE, () => older.promise)
    const pending = thread.loadOlder()
    id.value = 2
    await flush()
    older.release(page([49, 50], false))
    await pending
    expect(thread.messages.value.map((m) => m.id)).toEqual([7])
    expect(getThread(1).map((m) => m.id)).toEqual([49, 50, 51, 52])
    stop()
  })

  it('without a conversation every operation does nothing', async () => {
    const { thread, stop } = mount(ref(null))
    expect(thread.messages.value).toEqual([])
    expect([thread.loading.value, thread.hasMore.value, thread.error.value]).toEqual([false, false, null])
    expect(await thread.sendText('x')).toBe(false)
    expect(await thread.resendMessage(1)).toBe(false)
    expect(await thread.toggleReaction(1, 'fire')).toBe(false)
    await thread.deleteMessage(1)
    expect(kit.requests).toHaveLength(0)
    stop()
  })
})
