import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { ChatMessage } from '@/core/messaging'
import { messageFixture } from '@/core/messaging/fixtures'

const ensurePeerAvatars = vi.hoisted(() => vi.fn(async () => undefined))
vi.mock('@/core/media/peerAvatars', async (original) => ({
  ...(await original<object>()),
  ensurePeerAvatars,
}))

// The bubble is drawn by its own tests; here it is a box with the element id the jumps look for.
const bubbleSetups = vi.hoisted(() => ({ count: 0 }))
vi.mock('../bubbles/MessageBubble.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      name: 'MessageBubble',
      props: { message: Object, previous: Object, isOwn: Boolean, isDirect: Boolean },
      emits: ['reply', 'edit', 'forward', 'delete', 'react', 'scrollTo'],
      setup: (props: { message: ChatMessage }) => {
        bubbleSetups.count++
        return () => h('div', { id: `msg-${props.message.id}` })
      },
    }),
  }
})

// Whether the dispatcher still has messages on their way into the threads.
const arriving = vi.hoisted(() => ({ on: false }))
vi.mock('@/core/messaging', async (original) => ({
  ...(await original<object>()),
  messagesArriving: () => arriving.on,
}))

const { default: MessageThread } = await import('./MessageThread.vue')
const { buildThreadItems } = await import('./threadItems')

const ME = 'user-alice'

function message(id: number, fields: Partial<ChatMessage> = {}): ChatMessage {
  return messageFixture({
    id,
    content: `сообщение ${id}`,
    createdAt: new Date(2024, 4, 10, 12, 0, id % 60).toISOString(),
    ...fields,
  })
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message(from + i))

// happy-dom lays nothing out: the viewport's geometry is scripted, and the observer is driven by hand.
interface Geometry {
  scrollHeight: number
  clientHeight: number
  scrollTop: number
}
let observers: { callback: IntersectionObserverCallback; targets: Element[] }[] = []
class FakeObserver {
  targets: Element[] = []
  constructor(public callback: IntersectionObserverCallback) {
    observers.push(this)
  }
  observe(el: Element) {
    this.targets.push(el)
  }
  unobserve(el: Element) {
    this.targets = this.targets.filter((t) => t !== el)
  }
  disconnect() {
    this.targets = []
  }
}
function intersect() {
  for (const o of observers)
    o.callback(
      o.targets.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry),
      o as unknown as IntersectionObserver,
    )
}

async function mountThread(props: Partial<InstanceType<typeof MessageThread>['$props']> = {}) {
  const geometry: Geometry = { scrollHeight: 5000, clientHeight: 500, scrollTop: 0 }
  const wrapper = mount(MessageThread, {
    attachTo: document.body,
    props: {
      messages: range(1, 30),
      loading: false,
      loadingOlder: false,
      hasMore: true,
      currentUserId: ME,
      isDirect: true,
      ...props,
    },
  })
  const viewport = wrapper.find('[data-slot="scroll-area-viewport"]').element as HTMLElement
  Object.defineProperty(viewport, 'scrollHeight', { get: () => geometry.scrollHeight })
  Object.defineProperty(viewport, 'clientHeight', { get: () => geometry.clientHeight })
  Object.defineProperty(viewport, 'scrollTop', {
    get: () => geometry.scrollTop,
    set: (v: number) => {
      geometry.scrollTop = Math.min(v, geometry.scrollHeight - geometry.clientHeight)
    },
  })
  await flushPromises()
  await nextFrame()
  const scrollTo = async (top: number) => {
    geometry.scrollTop = top
    viewport.dispatchEvent(new Event('scroll'))
    await nextTick()
  }
  return { wrapper, geometry, viewport, scrollTo }
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))
const settle = async () => {
  await flushPromises()
  await nextFrame()
  await flushPromises()
}

beforeEach(() => {
  observers = []
  vi.stubGlobal('IntersectionObserver', FakeObserver)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('thread items', () => {
  it('opens each local day with one pill and links every message to the one before it', () => {
    const day1 = new Date(2023, 0, 5, 23, 59).toISOString()
    const day2 = new Date(2023, 0, 6, 0, 1).toISOString()
    const { items } = buildThreadItems([
      message(1, { createdAt: day1 }),
      message(2, { createdAt: day2 }),
      message(3, { createdAt: 'not a time' }),
      message(4, { createdAt: day2 }),
    ])
    expect(items.map((i) => i.key)).toEqual(['date-2023-1-5', '1', 'date-2023-1-6', '2', '3', '4'])
    expect(items.find((i) => i.kind === 'date')).toMatchObject({ label: '5 января 2023 г.' })
    const previousOf = (key: string) => {
      const item = items.find((i) => i.key === key)
      return item?.kind === 'message' ? (item.previous?.id ?? null) : undefined
    }
    expect([previousOf('1'), previousOf('2'), previousOf('4')]).toEqual([null, 1, 3])
  })

  it('a list that only adds to the end of the one before gets the same items as one built anew', () => {
    const day2 = new Date(2023, 0, 6, 0, 1).toISOString()
    const first = [message(1), message(2)]
    const grown = [...first, message(3, { createdAt: 'not a time' }), message(4, { createdAt: day2 })]
    const keys = (list: ChatMessage[], before?: ReturnType<typeof buildThreadItems>) =>
      buildThreadItems(list, before).items.map((i) => [i.key, i.kind === 'message' ? i.previous?.id : null])
    expect(keys(grown, buildThreadItems(first))).toEqual(keys(grown))
    // a message edited while another came is drawn as it is now
    const edited = [first[0]!, message(2, { content: 'правка' }), message(3)]
    const rebuilt = buildThreadItems(edited, buildThreadItems(first)).items
    expect(rebuilt.flatMap((i) => (i.kind === 'message' ? [i.message.content] : []))).toEqual([
      'сообщение 1',
      'правка',
      'сообщение 3',
    ])
  })
})

describe('MessageThread', () => {
  it('shows the empty text, or the placeholders while the first load runs', async () => {
    const { wrapper } = await mountThread({ messages: [], loading: false })
    expect(wrapper.text()).toContain('Напишите первое сообщение')
    await wrapper.setProps({ loading: true })
    expect(wrapper.find('[data-testid="thread-placeholders"]').exists()).toBe(true)
    expect(wrapper.text()).not.toContain('Напишите первое сообщение')
  })

  it('opens at the bottom and follows new messages only while pinned or when they are the own', async () => {
    const { wrapper, geometry, scrollTo } = await mountThread()
    expect(geometry.scrollTop).toBe(4500)
    expect(wrapper.find('[data-testid="thread-jump-down"]').exists()).toBe(false)

    // pinned: another user's message scrolls into view
    geometry.scrollHeight = 5100
    await wrapper.setProps({ messages: range(1, 31) })
    await settle()
    expect(geometry.scrollTop).toBe(4600)

    // scrolled up: the reader stays, the jump-down button marks the unseen message
    await scrollTo(1000)
    geometry.scrollHeight = 5200
    await wrapper.setProps({ messages: range(1, 32) })
    await settle()
    expect(geometry.scrollTop).toBe(1000)
    expect(wrapper.find('[data-testid="thread-unseen"]').exists()).toBe(true)

    // the own message brings the reader down
    geometry.scrollHeight = 5300
    await wrapper.setProps({ messages: [...range(1, 32), message(33, { senderId: ME })] })
    await settle()
    expect(geometry.scrollTop).toBe(4800)
    expect(wrapper.find('[data-testid="thread-jump-down"]').exists()).toBe(false)

    // a deletion goes to the bottom as well
    await scrollTo(100)
    await wrapper.setProps({ messages: range(1, 20) })
    await settle()
    expect(geometry.scrollTop).toBe(4800)
  })

  it('keeps the messages on screen in place when an older page is prepended', async () => {
    const { wrapper, geometry, scrollTo } = await mountThread({ messages: range(51, 80) })
    await scrollTo(300)
    await wrapper.setProps({ loadingOlder: true })
    geometry.scrollHeight = 8000
    await wrapper.setProps({ messages: range(1, 80), loadingOlder: false })
    await settle()
    expect(geometry.scrollTop).toBe(3300)
  })

  it('asks for older pages at the top only while more history exists and nothing loads', async () => {
    const { wrapper } = await mountThread({ hasMore: false })
    intersect()
    await wrapper.setProps({ hasMore: true, loadingOlder: true })
    intersect()
    expect(wrapper.emitted('loadOlder')).toBeUndefined()
    await wrapper.setProps({ loadingOlder: false })
    await settle()
    intersect()
    expect(wrapper.emitted('loadOlder')?.length).toBeGreaterThanOrEqual(1)
  })

  it('draws the newest slice of a long thread and reveals the rest before asking the service', async () => {
    bubbleSetups.count = 0
    const { wrapper } = await mountThread({ messages: range(1, 1000) })
    const drawn = () => wrapper.findAll('[id^="msg-"]').length
    // not even the first render draws the whole history
    expect(bubbleSetups.count).toBeLessThan(200)
    expect(drawn()).toBeLessThan(200)
    expect(wrapper.find('#msg-1000').exists()).toBe(true)
    const before = drawn()
    intersect()
    await settle()
    expect(drawn()).toBeGreaterThan(before)
    expect(wrapper.emitted('loadOlder')).toBeUndefined()
  })

  it('at the bottom a burst keeps only the newest slice drawn; scrolled up, nothing drawn goes', async () => {
    const { wrapper, scrollTo } = await mountThread({ messages: range(1, 60) })
    const drawn = () => wrapper.findAll('[id^="msg-"]').length
    const opened = drawn()
    await wrapper.setProps({ messages: range(1, 400) })
    await settle()
    expect(drawn()).toBeLessThanOrEqual(opened)
    expect(wrapper.find('#msg-400').exists()).toBe(true)

    await scrollTo(0)
    const before = drawn()
    await wrapper.setProps({ messages: range(1, 500) })
    await settle()
    expect(drawn()).toBe(before + 100)
    expect(wrapper.find('#msg-500').exists()).toBe(true)
  })

  it('a burst from others at the bottom ends drawn to its newest message; its last step and an own message show at once', async () => {
    // the store keeps its message objects: each change is the list before it and the new ones
    const all = range(1, 162)
    const { wrapper, geometry } = await mountThread({ messages: all.slice(0, 60) })
    const drawn = () => wrapper.findAll('[id^="msg-"]').length
    const opened = drawn()
    arriving.on = true
    for (let last = 61; last <= 160; last++) {
      geometry.scrollHeight += 100
      await wrapper.setProps({ messages: all.slice(0, last) })
    }
    // the burst pauses
    await vi.waitFor(() => expect(wrapper.find('#msg-160').exists()).toBe(true))
    await settle()
    expect(geometry.scrollTop).toBe(geometry.scrollHeight - geometry.clientHeight)
    expect(drawn()).toBeLessThanOrEqual(opened)
    expect(wrapper.find('[data-testid="thread-jump-down"]').exists()).toBe(false)

    // right after a step of it, the last messages (nothing more on their way) do not wait
    arriving.on = false
    await wrapper.setProps({ messages: all.slice(0, 161) })
    await wrapper.setProps({ messages: all })
    await nextTick()
    expect(wrapper.find('#msg-162').exists()).toBe(true)

    // nor does the reader's own message
    arriving.on = true
    await wrapper.setProps({ messages: [...all, message(163)] })
    await wrapper.setProps({ messages: [...all, message(163), message(164, { senderId: ME })] })
    await nextTick()
    expect(wrapper.find('#msg-164').exists()).toBe(true)
    arriving.on = false
  })

  it('jumps to a loaded replied message and highlights it for 1.5 s', async () => {
    const scrollIntoView = vi.fn()
    Element.prototype.scrollIntoView = scrollIntoView
    const { wrapper } = await mountThread({ messages: range(1, 1000) })
    vi.useFakeTimers()
    // the message is loaded but outside the drawn slice
    wrapper.findComponent({ name: 'MessageBubble' }).vm.$emit('scrollTo', 3)
    await flushPromises()
    const target = wrapper.find('#msg-3')
    expect(target.exists()).toBe(true)
    expect(scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
    expect(target.classes()).toContain('highlight-message')
    vi.advanceTimersByTime(1500)
    expect(target.classes()).not.toContain('highlight-message')
    expect(wrapper.emitted('loadOlder')).toBeUndefined()
  })

  it('pages back every 150 ms for a replied message not loaded, until history ends', async () => {
    const { wrapper } = await mountThread({ messages: range(100, 120) })
    vi.useFakeTimers()
    wrapper.findComponent({ name: 'MessageBubble' }).vm.$emit('scrollTo', 5)
    await nextTick()
    expect(wrapper.emitted('loadOlder')).toHaveLength(1)
    vi.advanceTimersByTime(150)
    expect(wrapper.emitted('loadOlder')).toHaveLength(2)
    await wrapper.setProps({ hasMore: false })
    vi.advanceTimersByTime(150)
    vi.advanceTimersByTime(600)
    expect(wrapper.emitted('loadOlder')).toHaveLength(2)
  })

  it('finishes a pending jump once the page holding the message arrives', async () => {
    const scrollIntoView = vi.fn()
    Element.prototype.scrollIntoView = scrollIntoView
    const { wrapper } = await mountThread({ messages: range(100, 120) })
    wrapper.findComponent({ name: 'MessageBubble' }).vm.$emit('scrollTo', 60)
    await wrapper.setProps({ loadingOlder: true })
    await wrapper.setProps({ messages: range(50, 120) })
    await wrapper.setProps({ loadingOlder: false })
    await flushPromises()
    expect(wrapper.find('#msg-60').classes()).toContain('highlight-message')
    expect(scrollIntoView).toHaveBeenCalledTimes(1)
  })

  it('passes the bubbles’ actions up and asks for the avatars of the senders', async () => {
    const { wrapper } = await mountThread({ messages: [message(1), message(2, { senderId: ME })] })
    expect(ensurePeerAvatars).toHaveBeenLastCalledWith(['user-bob', ME])
    const bubble = wrapper.findComponent({ name: 'MessageBubble' })
    const m = message(1)
    bubble.vm.$emit('delete', m, 'for_me')
    bubble.vm.$emit('react', m, 'heart')
    bubble.vm.$emit('reply', m)
    expect(wrapper.emitted('delete')).toEqual([[m, 'for_me']])
    expect(wrapper.emitted('react')).toEqual([[m, 'heart']])
    expect(wrapper.emitted('reply')).toEqual([[m]])
  })
})
