// Copying an invite's link: the copy button of that invite shows a check mark for 2 s, and only
// the newest copy is marked (an older mark's timer never clears a newer one).
import { onScopeDispose, ref } from 'vue'
import { toast } from '@/core/toast'
import { buildGuestInviteLink } from '../guest/guestLink'

export const COPY_MARK_MS = 2000

export async function writeInviteLink(code: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('clipboard is not available')
  await navigator.clipboard.writeText(buildGuestInviteLink(code))
}

export function useInviteCopy() {
  const copiedId = ref<string | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null

  function mark(id: string): void {
    if (timer !== null) clearTimeout(timer)
    copiedId.value = id
    timer = setTimeout(() => {
      timer = null
      copiedId.value = null
    }, COPY_MARK_MS)
  }

  async function copyInvite(invite: { id: string; code: string }): Promise<boolean> {
    try {
      await writeInviteLink(invite.code)
    } catch (e) {
      console.warn('[guest-invite] copy failed:', e)
      toast.error('Не удалось скопировать ссылку')
      return false
    }
    mark(invite.id)
    toast.success('Ссылка скопирована')
    return true
  }

  function clearMark(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    copiedId.value = null
  }
  onScopeDispose(clearMark)

  return { copiedId, copyInvite, clearMark }
}
