import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { shallowRef } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { ContactEntry } from '@/core/contacts/contactsApi'
import { presence, setUserOnline } from '@/core/messaging/presence'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'

const actions = vi.hoisted(() => ({
  acceptCall: vi.fn(),
  rejectCall: vi.fn(),
  addCallParticipant: vi.fn(),
}))
const contacts = vi.hoisted(() => ({
  friends: null as unknown as { value: ContactEntry[] },
  loadContacts: vi.fn(),
}))

vi.mock('@/core/calls', async (original) => ({ ...(await original<object>()), ...actions }))
vi.mock('@/core/contacts/useContacts', () => ({
  useContacts: () => ({ friends: contacts.friends, loadContacts: contacts.loadContacts }),
}))
vi.mock('@/core/session/tokens', async (original) => ({
  ...(await original<object>()),
  getUserId: () => 'me',
}))

const calls = await import('@/core/calls')
const { default: CallOverlay } = await import('./CallOverlay.vue')
const { default: AddParticipantModal } = await import('./AddParticipantModal.vue')

const friend = (id: string, first_name: string): ContactEntry => ({
  user: { id, first_name },
  relationship: 'mutual',
})

let wrapper: VueWrapper | null = null
const find = (id: string) => document.body.querySelector(`[data-testid="${id}"]`)
const findAll = (id: string) => [...document.body.querySelectorAll(`[data-testid="${id}"]`)]

beforeEach(() => {
  vi.clearAllMocks()
  setActivePinia(createPinia())
  contacts.friends = shallowRef([])
  contacts.loadContacts.mockResolvedValue(undefined)
  presence.clear()
  calls.callState.value = 'idle'
  calls.currentCall.value = null
  calls.callPeerName.value = null
  calls.incomingWindowFailed.value = false
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

function ringing(participants: string[], peerName: string | null) {
  calls.currentCall.value = {
    callId: 'c-9',
    callerId: 'vera',
    calleeId: 'me',
    roomName: 'r',
    type: 'audio',
    participants,
  }
  calls.callPeerName.value = peerName
  calls.callState.value = 'ringing'
}

describe('CallOverlay', () => {
  it.each([
    { state: 'ringing', shell: false, failed: false, shown: true },
    { state: 'ringing', shell: true, failed: false, shown: false },
    { state: 'ringing', shell: true, failed: true, shown: true },
    { state: 'inviting', shell: false, failed: false, shown: false },
    { state: 'active', shell: true, failed: true, shown: false },
  ] as const)(
    '$state, in shell $shell, window failed $failed → card $shown',
    async ({ state, shell, failed, shown }) => {
      if (shell) installFakeBridge()
      ringing(['vera', 'me'], 'Вера')
      calls.callState.value = state
      calls.incomingWindowFailed.value = failed
      wrapper = mount(CallOverlay, { attachTo: document.body })
      await flushPromises()
      expect(!!find('incoming-call-card')).toBe(shown)
    },
  )

  it.each([
    { participants: ['vera', 'me'], peer: 'Вера', name: 'Вера', subtitle: 'Входящий звонок' },
    { participants: ['vera', 'me'], peer: null, name: 'vera', subtitle: 'Входящий звонок' },
    {
      participants: ['vera', 'me', 'oleg'],
      peer: 'Вера',
      name: 'Вера',
      subtitle: '\u2068Вера\u2069 хочет добавить вас в групповой звонок',
    },
    {
      participants: ['vera', 'me', 'oleg'],
      peer: null,
      name: 'vera',
      subtitle: 'Хотят добавить вас в групповой звонок',
    },
  ])('names $name with "$subtitle"', async ({ participants, peer, name, subtitle }) => {
    ringing(participants, peer)
    wrapper = mount(CallOverlay, { attachTo: document.body })
    await flushPromises()
    expect(find('incoming-call-name')?.textContent).toBe(name)
    expect(find('incoming-call-subtitle')?.textContent).toBe(subtitle)
  })

  it('accepts, and rejects with the default reason', async () => {
    ringing(['vera', 'me'], 'Вера')
    wrapper = mount(CallOverlay, { attachTo: document.body })
    await flushPromises()
    ;(find('incoming-call-accept') as HTMLElement).click()
    ;(find('incoming-call-reject') as HTMLElement).click()
    expect(actions.acceptCall).toHaveBeenCalledTimes(1)
    expect(actions.rejectCall).toHaveBeenCalledWith()
  })
})

describe('AddParticipantModal', () => {
  async function open() {
    wrapper = mount(AddParticipantModal, { attachTo: document.body })
    await flushPromises()
  }
  const rows = () => findAll('add-participant-row').map((r) => r.getAttribute('data-user-id'))

  beforeEach(() => {
    calls.currentCall.value = {
      callId: 77,
      callerId: 'me',
      calleeId: 'bob',
      roomName: 'r',
      type: 'audio',
      participants: ['me', 'bob'],
    }
    calls.callState.value = 'active'
  })

  it('reloads the contacts and offers friends outside the call, online first, each part in Russian order', async () => {
    contacts.friends.value = [
      friend('bob', 'Боб'),
      friend('me', 'Я'),
      friend('zed', 'Zed'),
      friend('yo', 'Ёжик'),
      friend('ev', 'Евгений'),
      friend('ann', 'анна'),
      friend('on2', 'Яна'),
      friend('on1', 'Борис'),
    ]
    setUserOnline('on2')
    setUserOnline('on1')
    await open()
    expect(contacts.loadContacts).toHaveBeenCalledTimes(1)
    expect(rows()).toEqual(['on1', 'on2', 'ann', 'ev', 'yo', 'zed'])
    expect(find('add-participant-row')?.textContent).toContain('онлайн')
  })

  it('filters by name regardless of case, and adds the chosen friend to the current call', async () => {
    contacts.friends.value = [friend('a', 'Алиса'), friend('k', 'Кирилл'), friend('l', 'Лиса Патрикеевна')]
    await open()
    const search = find('add-participant-search') as HTMLInputElement
    search.value = 'ЛИС'
    search.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(rows()).toEqual(['a', 'l'])
    ;(findAll('add-participant-row')[1] as HTMLElement).click()
    expect(actions.addCallParticipant).toHaveBeenCalledWith(77, 'l')
    expect(wrapper!.emitted('close')).toHaveLength(1)
  })

  it('says " Нет доступных друзей " when everyone is in the call already', async () => {
    contacts.friends.value = [friend('bob', 'Боб')]
    await open()
    expect(rows()).toEqual([])
    expect(find('add-participant-empty')?.textContent?.trim()).toBe('Нет доступных друзей')
  })
})
