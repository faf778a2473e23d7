import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import type { Conversation } from '@/core/messaging/models'
import { conversationFixture } from '@/core/messaging/fixtures'

const toast = vi.hoisted(() => ({ error: vi.fn() }))
vi.mock('@/core/toast', () => ({ toast }))
const forwardMessage = vi.hoisted(() => vi.fn())
vi.mock('@/core/messaging/threadActions', async (original) => ({
  ...(await original<object>()),
  forwardMessage,
}))
const list = vi.hoisted(() => ({ value: [] as Conversation[] }))
vi.mock('@/core/messaging/conversations', async (original) => {
  const { ref: vueRef } = await import('vue')
  const conversations = vueRef<Conversation[]>([])
  Object.defineProperty(list, 'value', {
    get: () => conversations.value,
    set: (v) => (conversations.value = v),
  })
  return { ...(await original<object>()), useConversations: () => ({ conversations }) }
})
const avatars = vi.hoisted(() => new Map<string, string>())
vi.mock('@/core/media/peerAvatars', () => ({ getPeerAvatarUrl: (id: string) => avatars.get(id) ?? null }))

const { default: MessageContextMenu } = await import('./MessageContextMenu.vue')
const { default: ForwardPicker } = await import('./ForwardPicker.vue')
const { useMessageMenu } = await import('./menuToken')
const { forwardWithToast, FORWARD_FAILED_TEXT } = await import('./forwardToConversation')
const { allReactionKeys, reactionEmoji } = await import('@/core/messaging/reactions')

const wrappers: VueWrapper[] = []
function track<T extends VueWrapper>(w: T): T {
  wrappers.push(w)
  return w
}
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount()
  document.body.innerHTML = ''
})

const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
const menu = () => q('[data-testid="message-context-menu"]')
const items = () =>
  [...document.body.querySelectorAll<HTMLElement>('[data-item]')].map((el) => el.dataset.item)
const item = (name: string) => q(`[data-item="${name}"]`)!

function openMenu(props: Record<string, unknown> = {}) {
  return track(
    mount(MessageContextMenu, {
      props: { visible: true, x: 100, y: 100, createdAt: '2024-03-05T14:03:09', ...props },
      attachTo: document.body,
    }),
  )
}

describe('MessageContextMenu', () => {
  it('offers all twelve reactions in order and reports a chosen one, then closes', async () => {
    const w = openMenu()
    await nextTick()
    const buttons = [...document.body.querySelectorAll<HTMLButtonElement>('[data-reaction]')]
    expect(buttons.map((b) => b.dataset.reaction)).toEqual([...allReactionKeys])
    // named in Russian for the tooltip and screen readers, never by the wire's key ("fire")
    expect(buttons[3].title).toBe('Огонь')
    for (const b of buttons) expect([b.title, b.getAttribute('aria-label')]).toEqual([b.title, b.title])
    expect(buttons.every((b) => /^[А-ЯЁ][а-яё ]+$/.test(b.title))).toBe(true)
    expect(buttons.map((b) => b.textContent!.trim())).toEqual(allReactionKeys.map(reactionEmoji))
    buttons[2].click()
    expect(w.emitted('react')).toEqual([['heart']])
    expect(w.emitted('close')).toHaveLength(1)
    expect(q('[data-testid="menu-time"]')!.textContent!.trim()).toMatch(/^5 марта 2024 г\.,? (в )?14:03:09$/)
  })

  it.each([
    [
      'own text message',
      { canCopy: true, canEdit: true, canDelete: true, isOwn: true },
      ['copy', 'reply', 'edit', 'forward', 'delete'],
    ],
    [
      "another user's photo",
      { canCopy: true, canSaveAttachment: true },
      ['copy', 'save', 'reply', 'forward'],
    ],
    [
      'own voice message',
      { canSaveAttachment: true, canDelete: true, isOwn: true },
      ['save', 'reply', 'forward', 'delete'],
    ],
  ])('%s offers only its items', async (_, flags, expected) => {
    openMenu(flags)
    await nextTick()
    expect(items()).toEqual(expected)
  })

  it('each item reports its event and closes', async () => {
    const w = openMenu({ canSaveAttachment: true, canEdit: true })
    await nextTick()
    for (const name of ['save', 'reply', 'edit', 'forward']) item(name).click()
    expect(Object.keys(w.emitted()).filter((k) => k !== 'close' && k !== 'click')).toEqual([
      'saveAttachment',
      'reply',
      'edit',
      'forward',
    ])
    expect(w.emitted('close')).toHaveLength(4)
  })

  it('copies the selection or else the text; with neither it stays open and copies nothing', async () => {
    const writeText = vi.fn().mockRejectedValue(new Error('denied'))
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })

    const selected = openMenu({ canCopy: true, content: 'всё сообщение', selectedText: 'часть' })
    await nextTick()
    expect(item('copy').textContent!.trim()).toBe('Копировать выделенное')
    item('copy').click()
    expect(writeText).toHaveBeenLastCalledWith('часть')
    expect(selected.emitted('close')).toHaveLength(1)
    selected.unmount()

    const whole = openMenu({ canCopy: true, content: 'всё сообщение' })
    await nextTick()
    expect(item('copy').textContent!.trim()).toBe('Копировать сообщение')
    item('copy').click()
    expect(writeText).toHaveBeenLastCalledWith('всё сообщение')
    whole.unmount()

    writeText.mockClear()
    const photo = openMenu({ canCopy: true, content: '' })
    await nextTick()
    item('copy').click()
    expect(writeText).not.toHaveBeenCalled()
    expect(photo.emitted('close')).toBeUndefined()
  })

  it('stays 4 px inside the window near the bottom-right corner', async () => {
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 220,
      height: 300,
      top: 0,
      left: 0,
      right: 0,
      bottom: 0,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    })
    try {
      const w = openMenu({ visible: false, x: window.innerWidth - 10, y: window.innerHeight - 5 })
      await w.setProps({ visible: true })
      await flushPromises()
      expect(menu()!.style.left).toBe(`${window.innerWidth - 220 - 4}px`)
      expect(menu()!.style.top).toBe(`${window.innerHeight - 300 - 4}px`)

      await w.setProps({ visible: false })
      await w.setProps({ visible: true, x: -50, y: 2 })
      await flushPromises()
      expect([menu()!.style.left, menu()!.style.top]).toEqual(['4px', '4px'])
    } finally {
      rect.mockRestore()
    }
  })

  it('a click outside closes it, a click inside does not; hidden, it no longer listens', async () => {
    const w = openMenu()
    await nextTick()
    menu()!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(w.emitted('close')).toBeUndefined()
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(w.emitted('close')).toHaveLength(1)
    await w.setProps({ visible: false })
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(w.emitted('close')).toHaveLength(1)
  })

  it.each([
    ['kept ticked', false, 'for_everyone'],
    ['unticked', true, 'for_me'],
  ])('deleting an own message with "Удалить у всех" %s uses its scope', async (_, untick, scope) => {
    const w = openMenu({ canDelete: true, isOwn: true })
    await nextTick()
    item('delete').click()
    expect(w.emitted('close')).toHaveLength(1)
    await w.setProps({ visible: false })
    await flushPromises()
    // The confirmation outlives the menu.
    expect(q('[data-testid="delete-message-dialog"]')!.textContent).toContain('Удалить сообщение')
    const box = q('[data-testid="delete-for-everyone"]')!
    expect(box.getAttribute('aria-checked')).toBe('true')
    if (untick) {
      box.click()
      await nextTick()
    }
    q('[data-testid="delete-message-confirm"]')!.click()
    await flushPromises()
    expect(w.emitted('delete')).toEqual([[scope]])
    expect(q('[data-testid="delete-message-dialog"]')).toBeNull()
  })
})

describe('the open menu token', () => {
  it('a right click on a second message hides the first one’s menu', async () => {
    const Bubble = defineComponent({
      props: { text: { type: String, required: true } },
      setup(props) {
        const m = useMessageMenu()
        return () =>
          h('div', [
            h('p', { class: 'bubble', onContextmenu: m.onContextMenu }, props.text),
            h(MessageContextMenu, {
              visible: m.visible.value,
              x: m.x.value,
              y: m.y.value,
              createdAt: '',
              content: props.text,
              canCopy: true,
              onClose: m.close,
            }),
          ])
      },
    })
    track(
      mount(
        defineComponent(() => () => h('div', [h(Bubble, { text: 'первое' }), h(Bubble, { text: 'второе' })])),
        { attachTo: document.body },
      ),
    )
    const [first, second] = document.body.querySelectorAll('.bubble')
    const rightClick = new MouseEvent('contextmenu', {
      bubbles: true,
      cancelable: true,
      clientX: 30,
      clientY: 40,
    })
    first.dispatchEvent(rightClick)
    expect(rightClick.defaultPrevented).toBe(true)
    await nextTick()
    expect(document.body.querySelectorAll('[data-testid="message-context-menu"]')).toHaveLength(1)
    second.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await nextTick()
    expect(document.body.querySelectorAll('[data-testid="message-context-menu"]')).toHaveLength(1)
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn().mockResolvedValue(undefined) },
      configurable: true,
    })
    item('copy').click()
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('второе')
    await nextTick()
    expect(menu()).toBeNull()
  })
})

function conversation(id: number, name: string, fields: Partial<Conversation> = {}): Conversation {
  return conversationFixture({
    id,
    name,
    ...fields,
  })
}

describe('ForwardPicker', () => {
  beforeEach(() => {
    avatars.clear()
    list.value = [
      conversation(1, 'Борис Петров', { peerUserId: 'user-bob', lastMessagePreview: 'Привет' }),
      conversation(2, 'Проект', { type: 'group' }),
      conversation(3, 'Вера Соколова', { peerUserId: 'user-vera-42' }),
      conversation(4, 'Общий канал', { type: 'community', communityId: 'c1' }),
    ]
  })

  async function openPicker(exclude = 2) {
    const w = track(
      mount(ForwardPicker, {
        props: { show: true, excludeConversationId: exclude },
        attachTo: document.body,
      }),
    )
    await flushPromises()
    return w
  }
  const rows = () =>
    [...document.body.querySelectorAll<HTMLElement>('[data-conversation-id]')].map((el) =>
      Number(el.dataset.conversationId),
    )
  async function type(text: string) {
    const input = q<HTMLInputElement>('[data-testid="forward-search"]')!
    input.value = text
    input.dispatchEvent(new Event('input'))
    await nextTick()
  }

  it('lists every conversation but the source in list order, with avatar or initials and preview', async () => {
    avatars.set('user-bob', 'blob:bob')
    await openPicker()
    expect(q('[data-testid="forward-picker"]')!.textContent).toContain('Переслать сообщение')
    expect(q<HTMLInputElement>('[data-testid="forward-search"]')!.placeholder).toBe('Поиск чата…')
    expect(rows()).toEqual([1, 3, 4])
    const bob = q('[data-conversation-id="1"]')!
    expect(bob.querySelector('img')!.getAttribute('src')).toBe('blob:bob')
    expect(bob.textContent).toContain('Привет')
    expect(q('[data-conversation-id="3"]')!.textContent).toContain('ВС')
  })

  it.each([
    ['  ПЕТРОВ ', [1]],
    ['vera-4', [3]],
    ['проект', []],
    ['нигде', []],
  ])('the query %j finds %j', async (text, expected) => {
    await openPicker()
    await type(text)
    expect(rows()).toEqual(expected)
    expect(document.body.textContent!.includes('Нет чатов')).toBe(expected.length === 0)
  })

  it('choosing a row selects it, closes and forgets the query; closing otherwise only closes', async () => {
    const w = await openPicker()
    await type('вера')
    q('[data-conversation-id="3"]')!.click()
    expect(w.emitted('select')).toEqual([[3]])
    expect(w.emitted('update:show')).toEqual([[false]])
    await w.setProps({ show: false })
    await w.setProps({ show: true })
    await flushPromises()
    expect(q<HTMLInputElement>('[data-testid="forward-search"]')!.value).toBe('')
    expect(rows()).toEqual([1, 3, 4])

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(w.emitted('update:show')).toEqual([[false], [false]])
    expect(w.emitted('select')).toHaveLength(1)
  })
})

describe('forwardWithToast', () => {
  beforeEach(() => {
    toast.error.mockClear()
    forwardMessage.mockReset()
  })

  it('a forward the service takes raises nothing', async () => {
    forwardMessage.mockResolvedValue(undefined)
    expect(await forwardWithToast(() => forwardMessage(7, [42], 9))).toBe(true)
    expect(forwardMessage).toHaveBeenCalledWith(7, [42], 9)
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('a refused forward reaches the user as a toast', async () => {
    forwardMessage.mockRejectedValue(new Error('403'))
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    expect(await forwardWithToast(() => forwardMessage(7, [42], 9))).toBe(false)
    expect(toast.error).toHaveBeenCalledWith(FORWARD_FAILED_TEXT)
  })
})
