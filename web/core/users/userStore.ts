// Other users' profiles: names answered from memory, missing or stale ones fetched in small batches,
// kept in user_profiles across restarts. The signed-in user's own profile lives with the auth client.
import { defineStore, getActivePinia } from 'pinia'
import { computed, ref, shallowRef, triggerRef } from 'vue'
import { nameText } from '../bidi'
import { getDb } from '../db/db'
import { fetchChatUserProfiles, type ChatUserProfile } from '../services/conversations'
import { registerSessionReset } from '../session/sessionReset'
import { getUserId } from '../session/tokens'

export const BATCH_FLUSH_MS = 50
export const BATCH_MAX = 50
export const PROFILE_TTL_MS = 300_000
export const HIDDEN_USER_NAME = 'Аноним'

const HYDRATE_LIMIT = 2000

export interface UserProfile {
  userId: string
  firstName: string | null
  lastName: string | null
  nickname: string | null
  phone: string | null
  avatarMediaId: string | null
  profileCompleted: boolean
  /** A name chosen by the service (for example one that respects the user's privacy settings). */
  displayNameOverride: string | null
  fetchedAt: number
  hidden?: boolean
}

/** Fields another module already knows; an absent (undefined) one keeps the old value. */
export interface UserFields {
  firstName?: string | null
  lastName?: string | null
  nickname?: string | null
  phone?: string | null
  avatarMediaId?: string | null
  displayName?: string | null
}

interface ProfileRow {
  user_id: string
  first_name: string | null
  last_name: string | null
  nickname: string | null
  phone: string | null
  avatar_media_id: string | null
  profile_completed: number | null
  updated_at: string | null
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null)
// Names are another person's choice: they come in without bidirectional controls (core/bidi.ts),
// from the service, from the cache an older version wrote, and from what other modules learnt.
const name = nameText
const trimmed = (v: string | null | undefined): string => (v ?? '').trim()

function emptyProfile(userId: string, fetchedAt: number): UserProfile {
  return {
    userId,
    firstName: null,
    lastName: null,
    nickname: null,
    phone: null,
    avatarMediaId: null,
    profileCompleted: false,
    displayNameOverride: null,
    fetchedAt,
  }
}

function profileFromRecord(r: ChatUserProfile, now: number): UserProfile | null {
  const id = text(r.id) ?? text(r.user_id)
  if (!id) return null
  return {
    userId: id,
    firstName: name(r.first_name),
    lastName: name(r.last_name),
    nickname: name(r.nickname),
    phone: name(r.phone),
    avatarMediaId: text(r.avatar_media_id),
    profileCompleted: Boolean(r.profile_completed),
    displayNameOverride: trimmed(name(r.name)) || null,
    fetchedAt: now,
    hidden: Boolean(r.hidden),
  }
}

function profileFromRow(r: ProfileRow): UserProfile {
  const at = Date.parse(r.updated_at ?? '')
  return {
    userId: r.user_id,
    firstName: name(r.first_name),
    lastName: name(r.last_name),
    nickname: name(r.nickname),
    phone: name(r.phone),
    avatarMediaId: r.avatar_media_id ?? null,
    profileCompleted: Boolean(r.profile_completed),
    displayNameOverride: null,
    fetchedAt: Number.isFinite(at) ? at : 0,
  }
}

const UPSERT_ROW = `INSERT OR REPLACE INTO user_profiles
  (user_id, first_name, last_name, nickname, phone, avatar_media_id, profile_completed, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?)`

async function writeRows(list: UserProfile[]): Promise<void> {
  let db
  try {
    db = await getDb()
  } catch {
    return
  }
  for (const p of list) {
    await db
      .execute(UPSERT_ROW, [
        p.userId,
        p.firstName,
        p.lastName,
        p.nickname,
        p.phone,
        p.avatarMediaId,
        p.profileCompleted ? 1 : 0,
        new Date(p.fetchedAt).toISOString(),
      ])
      .catch(() => undefined)
  }
}

async function runSql(query: string, values: unknown[] = []): Promise<void> {
  try {
    await (await getDb()).execute(query, values)
  } catch {
    /* the cache is best effort */
  }
}

function distinctIds(ids: Iterable<string | null | undefined>): string[] {
  const out = new Set<string>()
  for (const id of ids) if (typeof id === 'string' && id) out.add(id)
  return [...out]
}

export const useUserStore = defineStore('users', () => {
  // Replaced as a whole on changes so that views depending on it update.
  const profiles = shallowRef(new Map<string, UserProfile>())
  const inflight = ref(new Set<string>())
  const queue = new Set<string>() // insertion order is the fetch order
  let timer: ReturnType<typeof setTimeout> | null = null
  let hydrated = false
  let hydrating: Promise<void> | null = null
  // Bumped by clear: answers of fetches and reads started before it belong to the previous user.
  let generation = 0

  const avatarMediaIdByUser = computed(() => {
    const out = new Map<string, string | null>()
    for (const [id, p] of profiles.value) out.set(id, p.avatarMediaId)
    return out
  })

  // The map made in the current task: later changes in the same task go into it and notify the
  // dependents, so that a burst of ingestions (a conversation list of thousands) copies it once.
  let ownMap: Map<string, UserProfile> | null = null

  function changeProfiles(change: (map: Map<string, UserProfile>) => void): void {
    if (ownMap) {
      change(ownMap)
      triggerRef(profiles)
      return
    }
    const next = new Map(profiles.value)
    change(next)
    ownMap = next
    profiles.value = next
    queueMicrotask(() => {
      ownMap = null
    })
  }

  function putProfiles(list: UserProfile[]): void {
    if (list.length === 0) return
    changeProfiles((map) => {
      for (const p of list) map.set(p.userId, p)
    })
  }

  function isFresh(id: string, now: number): boolean {
    const p = profiles.value.get(id)
    return p !== undefined && now - p.fetchedAt < PROFILE_TTL_MS
  }

  function hydrate(): Promise<void> {
    if (hydrated) return Promise.resolve()
    hydrating ??= (async () => {
      const gen = generation
      try {
        const db = await getDb()
        const rows = await db.select<ProfileRow>(
          'SELECT user_id, first_name, last_name, nickname, phone, avatar_media_id, profile_completed, updated_at FROM user_profiles ORDER BY updated_at DESC LIMIT ?',
          [HYDRATE_LIMIT],
        )
        if (gen !== generation) return
        const known = profiles.value
        putProfiles(rows.filter((r) => r.user_id && !known.has(r.user_id)).map(profileFromRow))
      } catch {
        /* an unreadable cache counts as read */
      } finally {
        hydrated = true
        hydrating = null
      }
    })()
    return hydrating
  }

  function schedule(): void {
    if (timer !== null || queue.size === 0) return
    timer = setTimeout(() => {
      timer = null
      void flush()
    }, BATCH_FLUSH_MS)
  }

  async function flush(): Promise<void> {
    const gen = generation
    const ids: string[] = []
    for (const id of queue) {
      if (ids.length >= BATCH_MAX) break
      ids.push(id)
    }
    if (ids.length === 0) return
    for (const id of ids) {
      queue.delete(id)
      inflight.value.add(id)
    }
    try {
      const records = await fetchChatUserProfiles(ids)
      if (gen !== generation) return
      const now = Date.now()
      const got = new Map<string, UserProfile>()
      for (const r of records) {
        const p = profileFromRecord(r, now)
        if (p) got.set(p.userId, p)
      }
      // An id the service does not know is not asked again for the profile lifetime.
      for (const id of ids) if (!got.has(id)) got.set(id, emptyProfile(id, now))
      const list = [...got.values()]
      putProfiles(list)
      await writeRows(list)
    } catch {
      if (gen !== generation) return
      // Known profiles count as fresh so a failing service is not asked again at once.
      const now = Date.now()
      putProfiles(
        ids.flatMap((id) => {
          const p = profiles.value.get(id)
          return p ? [{ ...p, fetchedAt: now }] : []
        }),
      )
    } finally {
      if (gen === generation) {
        for (const id of ids) inflight.value.delete(id)
        schedule()
      }
    }
  }

  function requestProfiles(ids: Iterable<string | null | undefined>): void {
    const own = getUserId()
    // Signed out (a view still mounted while the session ends): nobody to ask for, and an answer
    // arriving after the next sign-in would hand the last person's contacts to the next one.
    if (!own) return
    const now = Date.now()
    for (const id of distinctIds(ids)) {
      if (id === own || isFresh(id, now) || inflight.value.has(id)) continue
      queue.add(id)
    }
    schedule()
  }

  /** Resolves once the missing and stale ones are queued, not when they arrive. */
  async function ensureProfiles(ids: Iterable<string | null | undefined>): Promise<void> {
    const list = distinctIds(ids)
    await hydrate()
    if (list.length === 0) return
    const now = Date.now()
    const need = list.filter((id) => !isFresh(id, now))
    if (need.length) requestProfiles(need)
  }

  function mergedProfile(id: string, fields: UserFields): UserProfile {
    const old = profiles.value.get(id)
    const pick = (key: 'firstName' | 'lastName' | 'nickname' | 'phone' | 'avatarMediaId') =>
      fields[key] !== undefined ? (fields[key] ?? null) : (old?.[key] ?? null)
    const shown = fields.displayName
    const next: UserProfile = {
      userId: id,
      firstName: name(pick('firstName')),
      lastName: name(pick('lastName')),
      nickname: name(pick('nickname')),
      phone: name(pick('phone')),
      avatarMediaId: pick('avatarMediaId'),
      profileCompleted: old?.profileCompleted ?? false,
      displayNameOverride:
        typeof shown === 'string' ? trimmed(name(shown)) || null : (old?.displayNameOverride ?? null),
      fetchedAt: Date.now(),
    }
    return next
  }

  function ingestUserFields(id: string, fields: UserFields): void {
    if (!id) return
    const next = mergedProfile(id, fields)
    putProfiles([next])
    void writeRows([next])
  }

  function ingestDisplay(id: string, displayName?: string | null, avatarMediaId?: string | null): void {
    ingestUserFields(id, { displayName, avatarMediaId })
  }

  /** Many users' names and avatars at once: one change of the map and one run of cache writes. */
  function ingestDisplays(
    list: ReadonlyArray<{ id: string; displayName?: string | null; avatarMediaId?: string | null }>,
  ): void {
    const next = list.filter((u) => u.id).map((u) => mergedProfile(u.id, u))
    putProfiles(next)
    void writeRows(next)
  }

  function invalidate(id: string): void {
    if (!id) return
    if (profiles.value.has(id)) changeProfiles((map) => map.delete(id))
    queue.delete(id)
    inflight.value.delete(id)
    void runSql('DELETE FROM user_profiles WHERE user_id = ?', [id])
    requestProfiles([id])
  }

  /** Forgets everyone (sign-out); the cache stays counted as read, as it is emptied too. */
  async function clear(): Promise<void> {
    generation++
    ownMap = null
    profiles.value = new Map()
    queue.clear()
    inflight.value = new Set()
    if (timer !== null) clearTimeout(timer)
    timer = null
    await runSql('DELETE FROM user_profiles')
  }

  const profileRecord = (id: string): UserProfile | undefined => profiles.value.get(id)
  const isHidden = (id: string): boolean => profiles.value.get(id)?.hidden === true

  /** The user's avatar media id; null: known without one; undefined: an unknown user. */
  function avatarMediaId(id: string): string | null | undefined {
    const p = profiles.value.get(id)
    return p ? p.avatarMediaId : undefined
  }

  function displayName(id: string, fallback?: string): string {
    const p = profiles.value.get(id)
    if (p) {
      if (p.displayNameOverride) return p.displayNameOverride
      if (p.hidden) return HIDDEN_USER_NAME
      const full = [trimmed(p.firstName), trimmed(p.lastName)].filter(Boolean).join(' ')
      const named = full || trimmed(p.nickname) || trimmed(p.phone)
      if (named) return named
    }
    return fallback !== undefined ? fallback : id
  }

  return {
    profiles,
    inflight,
    avatarMediaIdByUser,
    ensureProfiles,
    requestProfiles,
    ingestDisplay,
    ingestDisplays,
    ingestUserFields,
    invalidate,
    clear,
    profileRecord,
    displayName,
    isHidden,
    avatarMediaId,
  }
})

registerSessionReset('users', () => (getActivePinia() ? useUserStore().clear() : undefined))
