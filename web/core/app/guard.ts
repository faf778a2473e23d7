import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import type { GuestSession } from '../session/tokens'

export interface GuardState {
  hasToken: boolean
  guest: GuestSession | null
}

export function guestChannelPath(s: GuestSession): string {
  return `/guest/${encodeURIComponent(s.community_id)}/channel/${encodeURIComponent(s.channel_id)}`
}

/** The navigation rules: true allows, a location redirects. The first rule that applies decides. */
export function decideNavigation(
  to: Pick<RouteLocationNormalized, 'matched' | 'params'>,
  state: GuardState,
): true | RouteLocationRaw {
  const guestOnly = to.matched.some((r) => r.meta.guestOnly)
  const requiresAuth = to.matched.some((r) => r.meta.requiresAuth)
  const guestArea = to.matched.some((r) => r.meta.guestArea)
  const { hasToken, guest } = state
  if (hasToken && guestOnly) return guest ? true : '/'
  if (!hasToken && requiresAuth) return '/login'
  // A guest holds one channel of one community: any other page of the guest area (another
  // channel, the area without a channel) leads back to it, as every signed-in page does.
  if (guest && requiresAuth) {
    const own =
      guestArea &&
      String(to.params.communityId ?? '') === String(guest.community_id) &&
      String(to.params.channelId ?? '') === String(guest.channel_id)
    return own ? true : guestChannelPath(guest)
  }
  if (!guest && guestArea) return '/'
  return true
}
