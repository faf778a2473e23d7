import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '@/core/shell/fake-bridge'
import { avatarColorClass } from '@/core/users/avatarLook'
import { useUserStore } from '@/core/users/userStore'

const route = vi.hoisted(() => ({ query: {} as Record<string, string> }))
vi.mock('vue-router', () => ({ useRoute: () => route }))

const { default: IncomingCallPage } = await import('./IncomingCallPage.vue')

let wrapper: VueWrapper | null = null
let bridge: FakeBridge
const text = (id: string) => wrapper!.find(`[data-testid="${id}"]`).text()
const emitted = () => bridge.calls.filter((c) => c.command === 'plugin:event|emit').map((c) => c.args)
const closes = () => bridge.calls.filter((c) => c.command === 'plugin:window|close')

async function open(query: Record<string, string | undefined>) {
  // A key the case leaves out is absent from the address, as in the real query.
  route.query = Object.fromEntries(
    Object.entries(query).filter((e): e is [string, string] => e[1] !== undefined),
  )
  wrapper = mount(IncomingCallPage)
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  // no service here: the caller's profile (and avatar) is asked for and never comes
  vi.spyOn(useUserStore(), 'ensureProfiles').mockResolvedValue()
  bridge = installFakeBridge('incoming-call-1700000000000')
  bridge.handle('plugin:window|close', () => null)
  vi.spyOn(console, 'log').mockImplementation(() => undefined)
  // the users store's local cache is not there in tests
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
  vi.useRealTimers()
})

describe('IncomingCallPage', () => {
  it('shows the display name of a caller known only by id once the profile arrives', async () => {
    const users = useUserStore()
    let arrive: () => void = () => undefined
    vi.spyOn(users, 'ensureProfiles').mockImplementation(
      (ids) =>
        new Promise<void>((resolve) => {
          arrive = () => {
            for (const id of ids)
              if (id) users.ingestUserFields(id, { firstName: 'Вера', lastName: 'Павлова' })
            resolve()
          }
        }),
    )
    await open({ name: '', id: 'u7' })
    expect(text('incoming-call-name')).toBe('Неизвестный')
    expect(text('incoming-call-subtitle')).toBe('Входящий звонок')
    arrive()
    await flushPromises()
    expect(text('incoming-call-name')).toBe('Вера Павлова')
    expect(console.log).toHaveBeenCalledWith('[incoming-call] route.query:', '{"name":"","id":"u7"}')
    expect(console.log).toHaveBeenCalledWith(
      '[incoming-call] resolved callerName=',
      'Вера Павлова',
      'inviterName=',
      'Вера Павлова',
      'isGroup=',
      false,
    )
  })

  it.each([
    {
      query: { name: 'Олег', id: 'u2', group: 'true' },
      subtitle: '\u2068Олег\u2069 хочет добавить вас в групповой звонок',
    },
    {
      query: { name: 'Олег', id: 'u2', group: 'true', inviter: 'Ирина' },
      subtitle: '\u2068Ирина\u2069 хочет добавить вас в групповой звонок',
    },
    { query: { group: 'true' }, subtitle: 'Хотят добавить вас в групповой звонок' },
    { query: { name: 'Олег', id: 'u2', group: 'false', inviter: 'Ирина' }, subtitle: 'Входящий звонок' },
  ])('subtitle "$subtitle"', async ({ query, subtitle }) => {
    await open(query)
    expect(text('incoming-call-subtitle')).toBe(subtitle)
  })

  it('accept sends exactly one "incoming-call-accept" with the caller id, then closes 100 ms later', async () => {
    vi.useFakeTimers()
    await open({ name: 'Олег', id: 'u2' })
    await wrapper!.find('[data-testid="incoming-call-accept"]').trigger('click')
    await wrapper!.find('[data-testid="incoming-call-accept"]').trigger('click')
    await wrapper!.find('[data-testid="incoming-call-reject"]').trigger('click')
    expect(emitted()).toEqual([{ event: 'incoming-call-accept', payload: { callerId: 'u2' } }])
    await vi.advanceTimersByTimeAsync(99)
    expect(closes()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(closes()).toHaveLength(1)
    expect(console.log).toHaveBeenCalledWith('[incoming-call] window closed')
  })

  it('reject sends "incoming-call-reject"; a refused close is logged', async () => {
    vi.useFakeTimers()
    bridge.handle('plugin:window|close', () => {
      throw 'window is gone'
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await open({ name: 'Олег', id: 'u2' })
    await wrapper!.find('[data-testid="incoming-call-reject"]').trigger('click')
    await vi.advanceTimersByTimeAsync(100)
    expect(emitted()).toEqual([{ event: 'incoming-call-reject', payload: { callerId: 'u2' } }])
    expect(error).toHaveBeenCalledWith('[incoming-call] failed to close window:', expect.any(Error))
  })

  it('the caller’s initial is on the caller’s own colour, as in the messenger', async () => {
    await open({ id: 'user-bob', name: 'Борис' })
    const avatar = wrapper!.get('[data-testid="incoming-call-avatar"]')
    expect(avatar.text()).toBe('Б')
    expect(avatar.classes()).toEqual(expect.arrayContaining(avatarColorClass('user-bob').split(' ')))
  })

  it('sends and closes nothing outside the shell', async () => {
    vi.useFakeTimers()
    removeFakeBridge()
    await open({ name: 'Олег', id: 'u2' })
    await wrapper!.find('[data-testid="incoming-call-accept"]').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    expect(bridge.calls).toEqual([])
  })
})
