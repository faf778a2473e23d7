// The media-room identities of screen shares: a share publishes as its owner's identity with a
// suffix, so the room's other participants tell it from the owner's own media.
import { getUserId } from '../session/tokens'

export const SCREEN_IDENTITY_SUFFIX = '-screen'

export function isScreenShareIdentity(identity: string): boolean {
  return identity.endsWith(SCREEN_IDENTITY_SUFFIX)
}

export function screenShareOwnerIdentity(identity: string): string {
  return isScreenShareIdentity(identity) ? identity.slice(0, -SCREEN_IDENTITY_SUFFIX.length) : identity
}

export function screenShareIdentityFor(userId: string): string {
  return userId + SCREEN_IDENTITY_SUFFIX
}

/** The identity whose share this is; null for the user's own share (never shown back to them). */
export function screenShareOwnerOf(identity: string): string | null {
  const owner = screenShareOwnerIdentity(identity)
  if (!owner || owner === getUserId()) return null
  return owner
}
