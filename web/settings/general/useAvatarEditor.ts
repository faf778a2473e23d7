// Changing the avatar: a chosen picture opens the crop dialog; its 512 × 512 PNG is uploaded and
// becomes the user's avatar everywhere in the window.
import { onScopeDispose, ref } from 'vue'
import { AuthApiError, updateCurrentUser } from '@/core/auth/authApi'
import { mapAuthError } from '@/core/auth/mapAuthError'
import { setPeerAvatarUrl } from '@/core/media/peerAvatars'
import { MediaApiError, uploadMedia } from '@/core/services/mediaApi'
import { toast } from '@/core/toast'
import type { OwnProfile } from '../profile/useOwnProfile'
import { CHOOSE_IMAGE } from './useCoverPreview'

export const AVATAR_SIZE = 512

// The service's own (Russian) words; a network or client failure gets the fixed text.
function serviceMessage(e: unknown): string | null {
  if (e instanceof AuthApiError) return mapAuthError(e)
  if (e instanceof MediaApiError && e.status > 0 && e.message) return e.message
  return null
}

export function useAvatarEditor(profile: OwnProfile) {
  const cropOpen = ref(false)
  /** The chosen picture (an object URL, released when the crop dialog closes). */
  const image = ref<string | null>(null)
  const saving = ref(false)

  function forgetImage() {
    if (image.value) URL.revokeObjectURL(image.value)
    image.value = null
  }

  function choose(file: File | null | undefined): void {
    if (!file) return
    if (!file.type.startsWith('image/')) {
      toast.error(CHOOSE_IMAGE)
      return
    }
    forgetImage()
    image.value = URL.createObjectURL(file)
    cropOpen.value = true
  }

  function imageFailed() {
    toast.error('Не удалось прочитать изображение')
    closeCrop()
  }

  function closeCrop() {
    cropOpen.value = false
    forgetImage()
  }

  async function save(png: Blob | null): Promise<void> {
    if (saving.value) return
    if (!png) {
      toast.error('Не удалось обработать изображение')
      return
    }
    saving.value = true
    try {
      const file = new File([png], 'avatar.png', { type: 'image/png' })
      const uploaded = await uploadMedia(file)
      const user = await updateCurrentUser({ avatar_media_id: uploaded.media_id })
      profile.setUser(user)
      const url = await profile.resolveAvatar(uploaded.media_id)
      profile.avatarUrl.value = url
      setPeerAvatarUrl(user.id, url)
      toast.success('Аватар обновлён')
      closeCrop()
    } catch (e) {
      console.warn('[settings] avatar not saved:', e)
      toast.error(serviceMessage(e) ?? 'Не удалось обновить аватар')
    } finally {
      saving.value = false
    }
  }

  onScopeDispose(forgetImage)
  return { cropOpen, image, saving, choose, imageFailed, closeCrop, save }
}
