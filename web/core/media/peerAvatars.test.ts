import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { runSessionResets } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { evictMediaCache, getCachedMediaUrl } from './mediaCache'
import { getSignedMediaUrl } from '../services/mediaApi'
import { ensurePeerAvatars, getPeerAvatarUrl, isPeerAvatarResolved, setOwnAvatarMediaId } from './peerAvatars'
import { usePeerAvatar } from './usePeerAvatar'

vi.mock('./mediaCache', () => ({
  getCachedMediaUrl: vi.fn(async (mediaId: string) => `blob:${mediaId}`),
  evictMediaCache: vi.fn(async () => undefined),
}))
vi.mock('../services/mediaApi', () => ({
  getSignedMediaUrl: vi.fn(async (mediaId: string) => ({
    accessUrl: `https://signed/${mediaId}`,
    expiresAt: 0,
  })),
}))

const cached = vi.mocked(getCachedMediaUrl)
const signed = vi.mocked(getSignedMediaUrl)
const evict = vi.mocked(evictMediaCache)
let profilesAnswer: () => Promise<unknown[]>

beforeEach(() => {
  vi.clearAllMocks()
  setActivePinia(createPinia())
  localStorage.setItem('auth_user_id', 'me')
  profilesAnswer = async () => []
  vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ data: await profilesAnswer() })))
})

afterEach(async () => {
  await runSessionResets()
  localStorage.removeItem('auth_user_id')
  vi.unstubAllGlobals()
})

describe('peer avatars', () => {
  it('no avatar resolves to null; an unknown user waits for the profile; a new media id is resolved again', async () => {
    const users = useUserStore()
    users.ingestDisplay('none', 'Без фото', null)
    let arrive!: (v: unknown[]) => void
    profilesAnswer = () => new Promise((r) => (arrive = r))
    setOwnAvatarMediaId('m_me')

    await ensurePeerAvatars(['none', 'later', '', 'none'])
    expect(isPeerAvatarResolved('none')).toBe(true)
    expect(getPeerAvatarUrl('none')).toBeNull()
    expect(isPeerAvatarResolved('later')).toBe(false)
    expect(isPeerAvatarResolved(null)).toBe(true)
    expect(evict).toHaveBeenLastCalledWith(new Set(['m_me']))

    await vi.waitFor(() => expect(arrive).toBeTypeOf('function'))
    arrive([{ id: 'later', avatar_media_id: 'm1' }])
    await vi.waitFor(() => expect(getPeerAvatarUrl('later')).toBe('blob:m1'))
    expect(isPeerAvatarResolved('later')).toBe(true)

    users.ingestDisplay('later', undefined, 'm2')
    await vi.waitFor(() => expect(getPeerAvatarUrl('later')).toBe('blob:m2'))

    // a failing medium gives null, drawn as the initials
    cached.mockRejectedValueOnce(new Error('Failed to download media: 500'))
    users.ingestDisplay('later', undefined, 'm3')
    await vi.waitFor(() => expect(getPeerAvatarUrl('later')).toBeNull())
    expect(isPeerAvatarResolved('later')).toBe(true)
  })

  it('sign-out forgets every avatar, and a resolution still running lands nowhere', async () => {
    const users = useUserStore()
    users.ingestDisplay('a', 'А', 'm_a')
    users.ingestDisplay('b', 'Б', 'm_b')
    await ensurePeerAvatars(['a'])
    await vi.waitFor(() => expect(getPeerAvatarUrl('a')).toBe('blob:m_a'))
    let finish!: (url: string) => void
    cached.mockImplementationOnce(() => new Promise((r) => (finish = r)))
    await ensurePeerAvatars(['b'])

    await runSessionResets()
    finish('blob:m_b')
    await new Promise((r) => setTimeout(r, 10))
    expect(getPeerAvatarUrl('a')).toBeNull()
    expect(getPeerAvatarUrl('b')).toBeNull()
    expect(isPeerAvatarResolved('a')).toBe(false)
  })
})

describe('usePeerAvatar', () => {
  it('a failed image shows the initials, then one fresh URL; when that fails too it stays on the initials until the avatar changes', async () => {
    const users = useUserStore()
    users.ingestDisplay('u1', 'Аня', 'm1')
    await ensurePeerAvatars(['u1'])
    await vi.waitFor(() => expect(getPeerAvatarUrl('u1')).toBe('blob:m1'))

    const scope = effectScope()
    const who = ref<string | null>('u1')
    const avatar = scope.run(() => usePeerAvatar(who))!
    expect(avatar.url.value).toBe('blob:m1')

    const first = avatar.onAvatarError()
    expect(avatar.error.value).toBe(true)
    expect(avatar.url.value).toBeNull()
    await first
    expect(avatar.error.value).toBe(false)
    expect(avatar.url.value).toBe('https://signed/m1')
    expect(signed).toHaveBeenCalledTimes(1)

    await avatar.onAvatarError() // the fresh URL failed as well
    await avatar.onAvatarError()
    expect(signed).toHaveBeenCalledTimes(1)
    expect(avatar.url.value).toBeNull()

    users.ingestDisplay('u1', undefined, 'm2')
    await vi.waitFor(() => expect(avatar.url.value).toBe('blob:m2'))
    await avatar.onAvatarError()
    expect(signed).toHaveBeenCalledTimes(2)
    expect(avatar.url.value).toBe('https://signed/m2')

    // the second fresh URL failed too; another user clears the error mark
    await avatar.onAvatarError()
    expect(avatar.error.value).toBe(true)
    expect(signed).toHaveBeenCalledTimes(2)
    who.value = 'u2'
    await nextTick()
    expect(avatar.error.value).toBe(false)
    scope.stop()
  })
})
