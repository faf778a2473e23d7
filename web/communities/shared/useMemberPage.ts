// A list of a community's members drawn a page at a time (a community may have tens of thousands,
// a voice channel thousands), asking for the names and avatars of the rows it draws and of no others.
import { watch } from 'vue'
import { ensurePeerAvatars } from '@/core/media/peerAvatars'
import { isGuestUserId } from '@/core/session/tokens'
import { useGrowingList } from '@/messenger/sidebar/useGrowingList'

/** Asks for the names and avatars of the members drawn, whenever they change. */
export function useDrawnMemberProfiles<T>(
  drawn: () => readonly T[],
  userIdOf: (item: T) => string | null | undefined,
): void {
  watch(
    drawn,
    (shown) => {
      // a guest has no profile to ask for: its name comes with its entry
      const ids = shown.map(userIdOf).filter((id): id is string => !!id && !isGuestUserId(id))
      if (ids.length) void ensurePeerAvatars(ids).catch((e) => console.warn('[community] avatars failed:', e))
    },
    { immediate: true },
  )
}

export function useMemberPage<T>(
  items: () => readonly T[],
  userIdOf: (item: T) => string | null | undefined,
) {
  const page = useGrowingList(items)
  useDrawnMemberProfiles(() => page.visible.value, userIdOf)
  return page
}
