// Stores that hold per-user data (avatars, users, the realtime socket) register how they are reset,
// so the one sign-out path can reach them without depending on their modules.

export interface SessionResetHooks {
  clearPeerAvatars?: () => unknown
  clearUsersStore?: () => unknown
  disconnectRealtime?: () => unknown
}

export const sessionResetHooks: SessionResetHooks = {}

export function registerSessionReset(hooks: SessionResetHooks): void {
  Object.assign(sessionResetHooks, hooks)
}
