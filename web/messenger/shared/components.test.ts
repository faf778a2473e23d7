import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { Conversation } from '@/core/messaging/models'
import { conversationFixture } from '@/core/messaging/fixtures'

const service = vi.hoisted(() => ({
  fetchParticipants: vi.fn(),
  fetchConversationAdminPermissions: vi.fn(),
}))
const removeConversation = vi.hoisted(() => vi.fn())
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))

vi.mock('@/core/services/conversations', async (original) => ({
  ...(await original<object>()),
  ...service,
}))
vi.mock('@/core/messaging/conversations', async (original) => ({
  ...(await original<object>()),
  useConversations: () => ({ removeConversation }),
}))
vi.mock('@/core/toast', () => ({ toast }))

const { default: DeleteConversationModal } = await import('./DeleteConversationModal.vue')
const { default: MessengerEmptyPage } = await import('./MessengerEmptyPage.vue')
const { composerDraft } = await import('../composer/composerDrafts')
const { useTheme } = await import('@/core/app/theme')

function conversation(fields: Partial<Conversation>): Conversation {
  return conversationFixture({
    id: 7,
    name: 'Борис Петров',
    peerUserId: 'user-bob',
    ...fields,
  })
}

const group = conversation({ id: 12, type: 'group', name: 'Проект', peerUserId: null })
const participants = (role: string) => [
  { id: 'user-carol', user_id: 'user-carol', role: 'owner' },
  { id: 'user-alice', user_id: 'user-alice', role },
]

async function open(c: Conversation) {
  const w = mount(DeleteConversationModal, {
    props: { open: true, conversation: c },
    attachTo: document.body,
  })
  await flushPromises()
  await nextTick()
  return w
}
const scopes = () =>
  [...document.body.querySelectorAll<HTMLElement>('[data-scope]')].map((el) => el.dataset.scope)
const option = (scope: string) => document.body.querySelector<HTMLElement>(`[data-scope="${scope}"]`)!
const confirmButton = () =>
  document.body.querySelector<HTMLButtonElement>('[data-testid="delete-conversation-confirm"]')!

beforeEach(() => {
  localStorage.setItem('auth_user_id', 'user-alice')
  service.fetchParticipants.mockResolvedValue([])
  service.fetchConversationAdminPermissions.mockResolvedValue(60)
})
afterEach(() => {
  document.body.innerHTML = ''
  localStorage.clear()
  vi.clearAllMocks()
})

describe('DeleteConversationModal', () => {
  it('names the conversation and offers deleting for oneself first', async () => {
    await open(conversation({}))
    expect(document.body.textContent).toContain('Удалить беседу')
    expect(document.body.textContent).toContain('Беседа «Борис Петров». Выберите, как её удалить.')
    expect(option('for_me').getAttribute('aria-checked')).toBe('true')
    expect(option('for_everyone').textContent).toContain('Удалить у всех')
    expect(option('for_everyone').textContent).toContain(
      'Беседа будет удалена у вас и у собеседника. Действие нельзя отменить.',
    )
    expect(service.fetchParticipants).not.toHaveBeenCalled()
  })

  it.each([
    ['owner', participants('owner'), 0, ['for_me', 'for_everyone']],
    ['admin with the default mask', participants('admin'), 60, ['for_me', 'for_everyone']],
    ['admin without ClearHistory', participants('admin'), 60 - 32, ['for_me']],
    ['admin with Administrator only', participants('admin'), 1, ['for_me', 'for_everyone']],
    ['member', participants('member'), 127, ['for_me']],
    ['someone not among the participants', [{ user_id: 'user-carol', role: 'owner' }], 60, ['for_me']],
    ['an empty participant list', [], 60, ['for_me']],
  ])('a group offers %s %j', async (_, list, mask, expected) => {
    service.fetchParticipants.mockResolvedValue(list)
    service.fetchConversationAdminPermissions.mockResolvedValue(mask)
    await open(group)
    expect(scopes()).toEqual(expected)
    expect(service.fetchParticipants).toHaveBeenCalledWith(12)
  })

  it('words the group option for a group and hides it when the lookup fails', async () => {
    service.fetchParticipants.mockResolvedValue(participants('owner'))
    await open(group)
    expect(option('for_everyone').textContent).toContain('Удалить группу у всех')
    expect(option('for_everyone').textContent).toContain(
      'Группа будет удалена у всех участников. Доступно администраторам с правом очистки истории.',
    )
    document.body.innerHTML = ''
    service.fetchParticipants.mockRejectedValue(new TypeError('Failed to fetch'))
    await open(group)
    expect(scopes()).toEqual(['for_me'])
  })

  it('never offers deleting a community channel for everybody', async () => {
    await open(conversation({ id: 4, type: 'community', communityId: '1', channelId: '1' }))
    expect(scopes()).toEqual(['for_me'])
  })

  it.each([
    ['for_me', 'Беседа удалена'],
    ['for_everyone', 'Беседа удалена у всех'],
  ])('deletes %s and says so', async (scope, text) => {
    let finish!: () => void
    removeConversation.mockReturnValue(new Promise<void>((r) => (finish = r)))
    const w = await open(conversation({}))
    option(scope).click()
    await nextTick()
    expect(option(scope).getAttribute('aria-checked')).toBe('true')
    expect(confirmButton().className.includes('bg-rose-600')).toBe(scope === 'for_everyone')
    confirmButton().click()
    await nextTick()
    expect(removeConversation).toHaveBeenCalledWith(7, scope)
    expect(w.emitted('update:open')?.[0]).toEqual([false])
    expect(w.emitted('deleted')).toBeUndefined()
    expect(confirmButton().textContent?.trim()).toBe('Удаление…')
    expect(confirmButton().disabled).toBe(true)

    // Opened again and pressed while the first deletion runs: nothing more is sent.
    await w.setProps({ open: false })
    await w.setProps({ open: true })
    await flushPromises()
    expect(confirmButton().textContent).toContain('Удалить')
    confirmButton().click()
    finish()
    await flushPromises()
    expect(removeConversation).toHaveBeenCalledTimes(1)
    expect(w.emitted('deleted')).toEqual([[7]])
    expect(w.emitted('update:open')?.at(-1)).toEqual([false])
    expect(toast.success).toHaveBeenCalledWith(text)
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('reports a refused deletion by a toast alone', async () => {
    removeConversation.mockRejectedValue(new Error('Недостаточно прав'))
    const w = await open(conversation({}))
    option('for_everyone').click()
    await nextTick()
    confirmButton().click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Не удалось удалить беседу')
    expect(toast.success).not.toHaveBeenCalled()
    expect(w.emitted('deleted')).toBeUndefined()
  })

  it('a deleted conversation takes its draft along, files included; a refused deletion leaves it', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined)
    const write = (id: number, text: string) => {
      const draft = composerDraft(id)
      draft.text = text
      draft.attachments = [{ previewUrl: `blob:${id}` } as never]
      return draft
    }
    const shown = write(7, 'для Бориса')
    write(8, 'для Карины')
    removeConversation.mockRejectedValueOnce(new Error('Недостаточно прав')).mockResolvedValueOnce(undefined)
    await open(conversation({}))
    confirmButton().click()
    await flushPromises()
    expect(composerDraft(7).text).toBe('для Бориса')

    confirmButton().click()
    await flushPromises()
    expect(removeConversation).toHaveBeenCalledTimes(2)
    // a view still holding the draft sees it empty; a chat opened again starts afresh
    expect([shown.text, shown.attachments, composerDraft(7).text]).toEqual(['', [], ''])
    expect(revoke.mock.calls).toEqual([['blob:7']])
    expect(composerDraft(8).text).toBe('для Карины')
  })

  it('starts from "for me" and the default mask at every opening, dropping a late lookup', async () => {
    let answer!: (list: unknown[]) => void
    service.fetchParticipants.mockReturnValueOnce(new Promise((r) => (answer = r)))
    const w = await open(group)
    await w.setProps({ open: false })
    service.fetchParticipants.mockResolvedValue(participants('member'))
    await w.setProps({ open: true })
    await flushPromises()
    answer(participants('owner'))
    await flushPromises()
    expect(scopes()).toEqual(['for_me'])
    expect(option('for_me').getAttribute('aria-checked')).toBe('true')
  })
})

describe('MessengerEmptyPage', () => {
  it('shows the logo, whose last letter follows the theme, above the hint', async () => {
    const { setPreference } = useTheme()
    setPreference('light')
    const w = mount(MessengerEmptyPage)
    expect(w.text()).toContain('Выберите беседу или сообщество слева')
    expect(w.find('img').attributes('src')).toBe('/favicon.png')
    const name = w.find('[data-testid="app-logo-name"]')
    expect(name.text()).toBe('KAVRO')
    expect(name.find('span').text()).toBe('O')
    expect(name.find('span').attributes('style')).toContain('color: #9333ea')
    setPreference('dark')
    await nextTick()
    expect(name.find('span').attributes('style')).toContain('color: #a855f7')
    setPreference('system')
  })
})
