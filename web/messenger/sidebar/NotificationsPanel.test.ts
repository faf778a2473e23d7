import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { NotificationItem } from '@/core/notifications/notificationsPanel'

const panel = vi.hoisted(() => ({ refresh: vi.fn(), accept: vi.fn(), decline: vi.fn() }))
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))

vi.mock('@/core/notifications/notificationsPanel', async () => {
  const { computed, ref } = await import('vue')
  const items = ref<NotificationItem[]>([
    {
      id: 'r1',
      kind: 'friend_request',
      title: 'Борис',
      subtitle: 'Заявка',
      userId: 'user-bob',
      requestId: 1,
    },
    { id: 'a1', kind: 'contact_added', title: 'Карина', subtitle: 'Добавила вас', userId: 'user-carol' },
  ])
  return {
    useNotificationsPanel: () => ({
      items,
      loading: ref(false),
      unreadCount: computed(() => items.value.length),
      ...panel,
    }),
  }
})
vi.mock('@/core/toast', () => ({ toast }))

const { default: NotificationsPanel } = await import('./NotificationsPanel.vue')

let wrapper: VueWrapper
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('[data-testid=notifications-panel] button')].find(
    (b) => b.textContent?.trim() === text,
  )!

beforeEach(async () => {
  setActivePinia(createPinia())
  panel.refresh.mockResolvedValue(undefined)
  wrapper = mount(NotificationsPanel, { attachTo: document.body })
  await wrapper.find('[data-testid=notifications-bell]').trigger('click')
  await flushPromises()
})
afterEach(() => {
  wrapper.unmount()
  vi.clearAllMocks()
})

describe('NotificationsPanel', () => {
  it('refreshes on opening and names the buttons by kind', () => {
    expect(panel.refresh).toHaveBeenCalledTimes(1)
    expect(button('Принять')).toBeTruthy()
    expect(button('Отклонить')).toBeTruthy()
    expect(button('Добавить')).toBeTruthy()
    expect(button('Скрыть')).toBeTruthy()
  })

  it('handles one item at a time and toasts the outcome', async () => {
    let finish!: () => void
    panel.accept.mockReturnValueOnce(new Promise<void>((r) => (finish = r)))
    button('Принять').click()
    button('Скрыть').click() // another item while the first is busy: ignored
    expect(panel.decline).not.toHaveBeenCalled()
    finish()
    await flushPromises()
    expect(toast.success).toHaveBeenCalledWith('Друг добавлен')

    button('Скрыть').click()
    await flushPromises()
    expect(toast.success).toHaveBeenLastCalledWith('Контакт скрыт')
    panel.decline.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    button('Отклонить').click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Не удалось связаться с сервером авторизации')
  })
})

describe('the bell', () => {
  const tooltips = () =>
    [...document.querySelectorAll<HTMLElement>('.n-tooltip')]
      .filter((t) => t.style.display !== 'none')
      .map((t) => t.textContent?.trim())
  const bell = () => wrapper.find('[data-testid=notifications-bell]')
  // The tooltip listens on the badge around the button (mouseenter does not bubble).
  async function hover() {
    const badge = bell().element.closest('.n-badge')!
    badge.dispatchEvent(new MouseEvent('mouseleave'))
    badge.dispatchEvent(new MouseEvent('mouseenter'))
    await new Promise((r) => setTimeout(r, 300)) // the tooltip's delay
    await flushPromises()
  }

  it('names itself in a tooltip while the panel is closed, which goes when the panel opens over it', async () => {
    await bell().trigger('click') // closed again
    await flushPromises()
    await hover()
    expect(tooltips()).toEqual(['Уведомления'])
    await bell().trigger('click')
    await flushPromises()
    await hover()
    expect(tooltips()).toEqual([])
    expect(document.querySelector('[data-testid=notifications-panel]')).not.toBeNull()
  })
})
