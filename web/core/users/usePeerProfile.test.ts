import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { usePeerDisplayName, usePeerProfile } from './usePeerProfile'
import { useUserStore } from './userStore'

beforeEach(() => setActivePinia(createPinia()))

describe('usePeerDisplayName and usePeerProfile', () => {
  it('ask for the profile whenever the id changes, follow it when it comes, and fall back without an id', async () => {
    const store = useUserStore()
    const ensure = vi.spyOn(store, 'ensureProfiles').mockResolvedValue(undefined)
    const id = ref<string | null>('user-bob')
    const scope = effectScope()
    const name = scope.run(() => usePeerDisplayName(id, () => 'Проект'))!
    const profile = scope.run(() => usePeerProfile(id))!
    expect(ensure).toHaveBeenLastCalledWith(['user-bob'])
    expect(name.value).toBe('Проект')

    store.ingestUserFields('user-bob', { firstName: 'Борис', phone: '+79994445566' })
    expect(name.value).toBe('Борис')
    expect(profile.value?.phone).toBe('+79994445566')

    id.value = 'user-carol'
    await nextTick()
    expect(ensure).toHaveBeenLastCalledWith(['user-carol'])
    id.value = null
    await nextTick()
    expect([name.value, profile.value]).toEqual(['Проект', undefined])
    expect(ensure).toHaveBeenCalledTimes(4)
    scope.stop()
  })
})
