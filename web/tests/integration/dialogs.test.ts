// The new-chat and new-group dialogs against the development service: server search, creation,
// the refreshed conversation list and the route to the new chat.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { clearLocalCache } from '@/core/auth/clearAuthState'
import { __setDbOpenerForTests, runMigrations } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { useConversations } from '@/core/messaging/conversations'
import { fetchContactBook } from '@/core/contacts/contactsApi'
import { fetchParticipants } from '@/core/services/conversations'
import { runSessionResets } from '@/core/session/sessionReset'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'
import AddFriendsModal from '@/messenger/dialogs/AddFriendsModal.vue'
import CreateGroupModal from '@/messenger/dialogs/CreateGroupModal.vue'
import NewChatModal from '@/messenger/dialogs/NewChatModal.vue'
import { control, requestCount, signIn, withEmptyMediaFolder } from './service'

let h: SqlJsHandle

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  setActivePinia(createPinia())
  withEmptyMediaFolder(installFakeBridge())
  h = await openSqlJs()
  await runMigrations({ execute: h.execute, query: h.select })
  __setDbOpenerForTests(async () => h)
  await clearLocalCache()
})

afterEach(async () => {
  document.body.innerHTML = ''
  await runSessionResets()
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

const Blank = { render: () => null }

async function openDialog(component: Component) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'messenger', component: Blank },
      { path: '/chat/:conversationId', name: 'chat', component: Blank },
    ],
  })
  await router.push('/')
  const w = mount(component, {
    props: { show: true },
    attachTo: document.body,
    global: { plugins: [router] },
  })
  await flushPromises()
  return { w, router }
}

const row = (userId: string) => document.body.querySelector<HTMLElement>(`[data-user-id="${userId}"]`)
async function type(value: string, field = '[data-testid="user-search"]') {
  const input = document.body.querySelector<HTMLInputElement>(field)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

describe('NewChatModal', () => {
  it('finds carol through the server and opens a new direct chat with her', async () => {
    // bob only sent carol a request: she is no contact of his, the server search finds her.
    await signIn('bob')
    const { w, router } = await openDialog(NewChatModal)
    await type('carol')
    await vi.waitFor(() => expect(row('user-carol')).not.toBeNull(), { interval: 20, timeout: 3000 })
    expect(await requestCount('GET', '/v1/users/contacts/search')).toBe(1)
    expect(row('user-carol')!.textContent).toContain('@carol')

    row('user-carol')!.querySelector('button')!.click()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('chat'), { interval: 20 })
    expect(w.emitted('update:show')).toEqual([[false]])
    const id = Number(router.currentRoute.value.params.conversationId)
    const listed = useConversations().conversations.value.find((c) => c.id === id)
    expect(listed).toMatchObject({ type: 'direct', peerUserId: 'user-carol' })
  })
})

describe('CreateGroupModal', () => {
  it('creates a named group with the chosen contacts and opens it', async () => {
    await signIn('alice')
    const { router } = await openDialog(CreateGroupModal)
    await vi.waitFor(() => expect(row('user-carol')).not.toBeNull(), { interval: 20, timeout: 3000 })
    await type('  Планёрка  ', '[data-testid="group-name"]')
    row('user-carol')!.click()
    await flushPromises()
    row('user-bob')!.click()
    await flushPromises()
    document.body.querySelector<HTMLButtonElement>('[data-testid="create-group"]')!.click()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('chat'), { interval: 20 })

    const id = Number(router.currentRoute.value.params.conversationId)
    expect(useConversations().conversations.value.find((c) => c.id === id)).toMatchObject({
      type: 'group',
      name: 'Планёрка',
    })
    const members = (await fetchParticipants(id)).map((p) => p.user_id ?? p.id).sort()
    expect(members).toEqual(['user-alice', 'user-bob', 'user-carol'])
  })
})

describe('AddFriendsModal', () => {
  const action = (userId: string, name: string) =>
    row(userId)?.querySelector<HTMLButtonElement>(`[data-action="${name}"]`) ?? null

  it("carol accepts bob's waiting request", async () => {
    await signIn('carol')
    await openDialog(AddFriendsModal)
    await vi.waitFor(() => expect(action('user-bob', 'accept')).not.toBeNull(), {
      interval: 20,
      timeout: 3000,
    })
    expect(document.body.textContent).toContain('Хотят добавить вас')
    action('user-bob', 'accept')!.click()
    await vi.waitFor(() => expect(document.body.querySelector('[data-testid="incoming"]')).toBeNull(), {
      interval: 20,
    })
    expect((await fetchContactBook()).find((e) => e.user.id === 'user-bob')?.relationship).toBe('mutual')
  })

  it('alice adds back carol, who added her first, and they are friends at once', async () => {
    await signIn('alice')
    await openDialog(AddFriendsModal)
    await type('carol')
    await vi.waitFor(() => expect(action('user-carol', 'match')?.textContent).toContain('Добавить в ответ'), {
      interval: 20,
      timeout: 3000,
    })
    action('user-carol', 'match')!.click()
    await vi.waitFor(() => expect(action('user-carol', 'match')?.textContent).toContain('В друзьях'), {
      interval: 20,
    })
    expect(action('user-carol', 'match')!.disabled).toBe(true)
    expect((await fetchContactBook()).find((e) => e.user.id === 'user-carol')?.relationship).toBe('mutual')
  })
})
