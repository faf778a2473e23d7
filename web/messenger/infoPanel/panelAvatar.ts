// The panel's picture of the conversation: the peer's own avatar for a direct chat, else the
// group's picture, signed again whenever its media id changes (a failure leaves the initials).
import { computed, ref, watch, type Ref } from 'vue'
import { ensurePeerAvatars, peerAvatarUrl } from '@/core/media/peerAvatars'
import { getSignedMediaUrl } from '@/core/services/mediaApi'

export function usePanelAvatar(avatarMediaId: () => string | null, peerUserId: Ref<string | null>) {
  const direct = peerAvatarUrl(peerUserId)
  const group = ref<string | null>(null)
  watch(
    avatarMediaId,
    async (mediaId) => {
      group.value = null
      if (!mediaId) return
      try {
        const { accessUrl } = await getSignedMediaUrl(mediaId)
        if (avatarMediaId() === mediaId) group.value = accessUrl
      } catch {
        /* the initials stay */
      }
    },
    { immediate: true },
  )
  watch(peerUserId, (id) => void (id && ensurePeerAvatars([id]).catch(() => undefined)), { immediate: true })
  return computed(() => (peerUserId.value ? direct.value : null) ?? group.value)
}
