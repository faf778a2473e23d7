import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'

const api = vi.hoisted(() => ({
  fetchCurrentUser: vi.fn(),
  updateCurrentUser: vi.fn(),
  checkNicknameAvailable: vi.fn(),
}))
const media = vi.hoisted(() => ({ uploadMedia: vi.fn() }))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/auth/authApi', async (actual) => ({ ...(await actual<object>()), ...api }))
vi.mock('@/core/services/mediaApi', async (actual) => ({ ...(await actual<object>()), ...media }))
vi.mock('@/core/toast', () => ({ toast: toasts }))

const { useCoverPreview, CHOOSE_IMAGE } = await import('./useCoverPreview')
const { useAvatarEditor } = await import('./useAvatarEditor')
const { useProfileDetails } = await import('../profile/useProfileDetails')
const { AuthApiError } = await import('@/core/auth/authApi')

const picture = (name: string) => new File(['x'], name, { type: 'image/png' })
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

// Each created address is "blob:N"; the set holds those not yet released.
let alive: Set<string>
let revoke: ReturnType<typeof vi.fn>
beforeEach(() => {
  vi.clearAllMocks()
  alive = new Set()
  let n = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:${++n}`
    alive.add(url)
    return url
  })
  revoke = vi.fn((url: string) => alive.delete(url))
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(revoke as never)
})

describe('previews let their object URLs go', () => {
  it('the cover: on a new picture, on removal and when its owner goes away', () => {
    const scope = effectScope()
    const cover = scope.run(() => useCoverPreview())!
    cover.choose(picture('a.png'))
    cover.choose(picture('b.png'))
    expect([...alive]).toEqual([cover.url.value])
    cover.remove()
    expect([alive.size, cover.url.value]).toEqual([0, null])
    cover.choose(new File(['x'], 'notes.txt', { type: 'text/plain' }))
    expect(toasts.error).toHaveBeenCalledWith(CHOOSE_IMAGE)
    cover.choose(picture('c.png'))
    scope.stop()
    expect(alive.size).toBe(0)
  })

  it('the avatar: on a new choice, when the crop closes or saves, and when the dialog goes', async () => {
    const user = { id: 'u1', avatar_media_id: 'm2' }
    const profile = { setUser: vi.fn(), resolveAvatar: vi.fn(async () => 'blob:service'), avatarUrl: ref('') }
    media.uploadMedia.mockResolvedValue({ media_id: 'm2' })
    api.updateCurrentUser.mockResolvedValue(user)
    const scope = effectScope()
    const avatar = scope.run(() => useAvatarEditor(profile as never))!

    avatar.choose(picture('a.png'))
    avatar.choose(picture('b.png'))
    expect([...alive]).toEqual([avatar.image.value])
    avatar.closeCrop()
    expect([alive.size, avatar.cropOpen.value]).toEqual([0, false])

    avatar.choose(picture('c.png'))
    await avatar.save(new Blob(['png'], { type: 'image/png' }))
    const sent = media.uploadMedia.mock.calls[0]![0] as File
    expect([sent.name, sent.type]).toEqual(['avatar.png', 'image/png'])
    expect(api.updateCurrentUser).toHaveBeenCalledWith({ avatar_media_id: 'm2' })
    expect([alive.size, avatar.image.value, profile.avatarUrl.value]).toEqual([0, null, 'blob:service'])

    avatar.choose(picture('d.png'))
    scope.stop()
    expect(alive.size).toBe(0)
    expect(revoke).toHaveBeenCalledTimes(4)
  })
})

describe('the general tab’s profile fields', () => {
  const stored = {
    id: 'u1',
    nickname: 'alice',
    first_name: 'Алиса',
    last_name: 'Иванова',
    email: 'alice@example.test',
  }

  function details() {
    const saved = vi.fn()
    const scope = effectScope()
    return { d: scope.run(() => useProfileDetails(saved))!, saved }
  }

  it('after a failed load saves nothing, however the fields were filled', async () => {
    api.fetchCurrentUser.mockRejectedValue(new TypeError('Failed to fetch'))
    const { d } = details()
    await d.load()
    Object.assign(d.form, { nickname: 'alice', first_name: 'Алиса', email: 'a@b.ru' })
    expect(d.canSave.value).toBe(false)
    await d.save()
    expect(api.updateCurrentUser).not.toHaveBeenCalled()

    // The retry that gets through makes the fields the stored ones and saving possible again.
    api.fetchCurrentUser.mockResolvedValue(stored)
    await d.load()
    expect({ ...d.form }).toEqual({
      nickname: 'alice',
      first_name: 'Алиса',
      last_name: 'Иванова',
      email: 'alice@example.test',
    })
  })

  it('sends only what changed, a cleared optional field as none, and a taken nickname blocks the save', async () => {
    api.fetchCurrentUser.mockResolvedValue(stored)
    const { d, saved } = details()
    await d.load()
    expect(d.canSave.value).toBe(false)
    d.form.last_name = '  '
    d.form.first_name = ' Алиса '
    api.updateCurrentUser.mockResolvedValueOnce({ ...stored, last_name: null })
    await d.save()
    expect(api.updateCurrentUser).toHaveBeenCalledWith({ last_name: null })
    expect(saved).toHaveBeenCalledWith({ ...stored, last_name: null })

    api.checkNicknameAvailable.mockResolvedValue(true)
    d.form.nickname = 'bob'
    await nextTick()
    api.updateCurrentUser.mockRejectedValueOnce(new AuthApiError(409, 'nickname_already_taken', 'x'))
    await d.save()
    expect(api.updateCurrentUser).toHaveBeenLastCalledWith({ nickname: 'bob' })
    expect(toasts.error).toHaveBeenCalledWith('Этот никнейм занят')
    await flush()
    expect([d.nicknameState.value, d.canSave.value]).toEqual(['taken', false])
  })
})
