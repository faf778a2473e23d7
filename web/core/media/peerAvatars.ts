// The avatar URL of every user the client shows, made from the users store's avatar media ids
// through the media cache. A URL of null means "no picture": the views draw the initials.
import { computed, reactive, toValue, watch, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import { getSignedMediaUrl } from '../services/mediaApi'
import { registerSessionReset } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { evictMediaCache, getCachedMediaUrl } from './mediaCache'

const urlByUser = reactive(new Map<string, string | null>())
const resolvedUsers = reactive(new Set<string>())
const resolvingUsers = new Map<string, string>() // user → the media id being resolved
const madeFrom = new Map<string, string>() // user → the media id of the current URL
// Users some view asked for: only their avatars follow the users store's changes, not those of
// every profile the store happens to know.
const wantedUsers = new Set<string>()
let ownAvatarMediaId: string | null = null
let generation = 0

let watchedStore: ReturnType<typeof useUserStore> | null = null
let stopWatch: (() => void) | null = null
let evicting: Promise<void> | null = null

function distinct(ids: Iterable<string | null | undefined>): string[] {
  const out = new Set<string>()
  for (const id of ids) if (typeof id === 'string' && id) out.add(id)
  return [...out]
}

function watchStore(store: ReturnType<typeof useUserStore>): void {
  if (watchedStore === store) return
  stopWatch?.()
  watchedStore = store
  stopWatch = watch(
    () => store.avatarMediaIdByUser,
    (byUser) => {
      for (const [user, mediaId] of byUser) {
        if (mediaId !== null && wantedUsers.has(user) && mediaId !== madeFrom.get(user)) {
          void resolveAvatar(user, mediaId)
        }
      }
    },
  )
}

async function resolveAvatar(user: string, mediaId: string): Promise<void> {
  if (resolvingUsers.has(user)) return
  resolvingUsers.set(user, mediaId)
  const gen = generation
  let url: string | null
  try {
    url = await getCachedMediaUrl(mediaId, 'full')
  } catch {
    url = null
  }
  if (gen !== generation) return
  urlByUser.set(user, url)
  resolvedUsers.add(user)
  madeFrom.set(user, mediaId)
  resolvingUsers.delete(user)
}

function startEviction(): void {
  if (evicting) return
  // What is shown or about to be shown stays, however old its file.
  const keep = new Set<string>([...madeFrom.values(), ...resolvingUsers.values()])
  if (ownAvatarMediaId) keep.add(ownAvatarMediaId)
  evicting = evictMediaCache(keep).finally(() => {
    evicting = null
  })
}

/** Makes sure these users' profiles and avatar URLs get resolved. */
export async function ensurePeerAvatars(userIds: Iterable<string | null | undefined>): Promise<void> {
  const ids = distinct(userIds)
  if (ids.length === 0) return
  for (const id of ids) wantedUsers.add(id)
  const store = useUserStore()
  watchStore(store)
  await store.ensureProfiles(ids)
  for (const id of ids) {
    const mediaId = store.avatarMediaId(id)
    if (mediaId === undefined) continue // no profile yet: the watch picks it up when it comes
    if (mediaId === null) {
      if (!resolvedUsers.has(id)) {
        urlByUser.set(id, null)
        resolvedUsers.add(id)
      }
    } else if (mediaId !== madeFrom.get(id)) {
      void resolveAvatar(id, mediaId)
    }
  }
  startEviction()
}

export function getPeerAvatarUrl(userId: string | null | undefined): string | null {
  return userId ? (urlByUser.get(userId) ?? null) : null
}

export function peerAvatarUrl(
  userId: MaybeRefOrGetter<string | null | undefined>,
): ComputedRef<string | null> {
  return computed(() => getPeerAvatarUrl(toValue(userId)))
}

export function isPeerAvatarResolved(userId: string | null | undefined): boolean {
  return !userId || resolvedUsers.has(userId)
}

export function invalidatePeerAvatar(userId: string): void {
  urlByUser.delete(userId)
  resolvedUsers.delete(userId)
  madeFrom.delete(userId)
}

/** Sets a user's URL directly (the signed-in user's fresh upload). */
export function setPeerAvatarUrl(userId: string, url: string | null): void {
  if (!userId) return
  urlByUser.set(userId, url)
  resolvedUsers.add(userId)
}

export function setOwnAvatarMediaId(mediaId: string | null): void {
  ownAvatarMediaId = mediaId || null
}

/** After an avatar image failed: a freshly signed URL of the same medium replaces it. */
export async function resolveAvatarFallback(userId: string): Promise<void> {
  if (!userId) return
  const mediaId = madeFrom.get(userId) ?? useUserStore().avatarMediaId(userId)
  if (!mediaId) return
  const gen = generation
  try {
    const signed = await getSignedMediaUrl(mediaId, false)
    if (gen === generation) setPeerAvatarUrl(userId, signed.accessUrl)
  } catch {
    /* the view keeps the initials */
  }
}

export function clearPeerAvatars(): void {
  generation++
  urlByUser.clear()
  resolvedUsers.clear()
  resolvingUsers.clear()
  madeFrom.clear()
  wantedUsers.clear()
  ownAvatarMediaId = null
}

registerSessionReset('peer avatars', clearPeerAvatars)
