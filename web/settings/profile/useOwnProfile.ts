// The signed-in user as the settings show it: the record (cached first), its avatar address and
// whether loading it failed. A newer load wins over a slower older one.
import { ref } from 'vue'
import { getCurrentUser, type CurrentUser } from '@/core/auth/authApi'

export type AvatarResolver = (mediaId: string) => Promise<string>

export function useOwnProfile(resolveAvatar: AvatarResolver) {
  const user = ref<CurrentUser | null>(null)
  const loading = ref(true)
  const avatarUrl = ref<string | null>(null)
  let generation = 0

  async function load(): Promise<void> {
    const mine = ++generation
    loading.value = true
    try {
      const me = await getCurrentUser()
      if (mine !== generation) return
      user.value = me
      avatarUrl.value = me.avatar_media_id ? await resolveAvatar(me.avatar_media_id).catch(() => null) : null
    } catch {
      if (mine !== generation) return
      user.value = null
      avatarUrl.value = null
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  function setUser(next: CurrentUser) {
    generation++
    user.value = next
    loading.value = false
  }

  return { user, loading, avatarUrl, load, setUser, resolveAvatar }
}

export type OwnProfile = ReturnType<typeof useOwnProfile>
