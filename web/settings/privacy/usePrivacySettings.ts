// The privacy tab's values: loaded from the current user, each pick saved at once on its own, put
// back when the service refuses it. One save at a time.
import { reactive, ref } from 'vue'
import { getCurrentUser, updateCurrentUser, type CurrentUser } from '@/core/auth/authApi'
import { mapAuthError } from '@/core/auth/mapAuthError'
import { getCachedMediaUrl } from '@/core/media/mediaCache'
import { toast } from '@/core/toast'
import { PRIVACY_DEFAULTS, privacyValuesOf, type PrivacyField, type PrivacyVisibility } from './privacyFields'

export function usePrivacySettings() {
  const loading = ref(true)
  const saving = ref(false)
  const values = reactive({ ...PRIVACY_DEFAULTS })
  const user = ref<CurrentUser | null>(null)
  const avatarUrl = ref<string | null>(null)

  async function load(): Promise<void> {
    try {
      const me = await getCurrentUser()
      user.value = me
      Object.assign(values, privacyValuesOf(me))
      if (me.avatar_media_id) {
        avatarUrl.value = await getCachedMediaUrl(me.avatar_media_id).catch(() => null)
      }
    } catch (e) {
      toast.error(mapAuthError(e))
    } finally {
      loading.value = false
    }
  }

  async function pick(field: PrivacyField, value: PrivacyVisibility): Promise<void> {
    if (values[field] === value || saving.value) return
    const previous = values[field]
    values[field] = value
    saving.value = true
    try {
      user.value = await updateCurrentUser({ [field]: value })
      toast.success('Сохранено')
    } catch (e) {
      values[field] = previous
      toast.error(mapAuthError(e))
    } finally {
      saving.value = false
    }
  }

  return { loading, saving, values, user, avatarUrl, load, pick }
}
