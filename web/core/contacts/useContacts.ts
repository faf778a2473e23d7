// The contact book: the cached copy first, then the service's book with aliases and presence.
// Names and avatars live in the users store; the book links ids to relationships.
import { computed, ref, shallowRef } from 'vue'
import { getDb } from '../db/db'
import { ensurePeerAvatars } from '../media/peerAvatars'
import { fetchPresence, getLastSeenAt, isUserOnline } from '../messaging/presence'
import { registerSessionReset } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import {
  fetchAliases,
  fetchContactBook,
  saveAlias,
  type ContactEntry,
  type Relationship,
} from './contactsApi'
import { contactDisplayName } from './userDisplay'

export const CONTACTS_LOAD_FAILED = 'Не удалось загрузить друзей'

const CONTACT_RELATIONSHIPS: ReadonlySet<string> = new Set(['mutual', 'added', 'incoming_added'])

interface ContactRow {
  user_id: string
  relationship: string | null
  local_alias: string | null
  request_id: number | null
}

const allContacts = shallowRef<ContactEntry[]>([])
const loading = ref(false)
const error = ref<string | null>(null)
let inflight: Promise<void> | null = null
let cacheRead = false
// Bumped at sign-out: a load of the previous user lands nowhere.
let generation = 0

registerSessionReset('contacts', () => {
  generation++
  allContacts.value = []
  loading.value = false
  error.value = null
  inflight = null
  cacheRead = false
})

const collator = new Intl.Collator('ru')

function lastSeenTime(id: string): number | null {
  const at = Date.parse(getLastSeenAt(id) ?? '')
  return Number.isFinite(at) ? at : null
}

/** Online first; then the most recently seen; then by name in Russian order. */
function byPresenceThenName(a: ContactEntry, b: ContactEntry): number {
  const onA = isUserOnline(a.user.id)
  const onB = isUserOnline(b.user.id)
  if (onA !== onB) return onA ? -1 : 1
  const seenA = lastSeenTime(a.user.id)
  const seenB = lastSeenTime(b.user.id)
  if (seenA !== null && seenB !== null && seenA !== seenB) return seenB - seenA
  if (seenA !== null && seenB === null) return -1
  if (seenA === null && seenB !== null) return 1
  return collator.compare(contactDisplayName(a.user), contactDisplayName(b.user))
}

const friends = computed(() =>
  allContacts.value.filter((e) => e.relationship === 'mutual').sort(byPresenceThenName),
)
const contacts = computed(() =>
  allContacts.value.filter((e) => CONTACT_RELATIONSHIPS.has(e.relationship)).sort(byPresenceThenName),
)
const incomingRequestsCount = computed(
  () => allContacts.value.filter((e) => e.relationship === 'request_incoming').length,
)

function entryFromRow(r: ContactRow): ContactEntry {
  return {
    user: { id: r.user_id, localAlias: r.local_alias ?? null },
    relationship: (r.relationship || 'none') as Relationship,
    contact_request_id: r.request_id ?? undefined,
  }
}

async function readCache(gen: number): Promise<void> {
  try {
    const rows = await (
      await getDb()
    ).select<ContactRow>('SELECT user_id, relationship, local_alias, request_id FROM contacts')
    if (rows.length === 0 || gen !== generation) return
    allContacts.value = rows.map(entryFromRow)
    void fetchPresence(rows.map((r) => r.user_id)).catch(() => undefined)
  } catch {
    /* no cached copy: wait for the service */
  }
}

async function writeCache(entries: ContactEntry[]): Promise<void> {
  const db = await getDb()
  await db.execute('DELETE FROM contacts')
  for (const e of entries) {
    await db.execute(
      'INSERT OR REPLACE INTO contacts (user_id, relationship, local_alias, request_id) VALUES (?, ?, ?, ?)',
      [e.user.id, e.relationship, e.user.localAlias ?? null, e.contact_request_id ?? null],
    )
  }
}

async function load(gen: number): Promise<void> {
  if (!cacheRead) {
    cacheRead = true
    await readCache(gen)
  }
  const book = await fetchContactBook()
  if (gen !== generation) return
  const users = useUserStore()
  for (const e of book) {
    users.ingestUserFields(e.user.id, {
      firstName: e.user.first_name,
      lastName: e.user.last_name,
      nickname: e.user.nickname,
      phone: e.user.phone,
      avatarMediaId: e.user.avatar_media_id,
    })
  }
  const ids = book.map((e) => e.user.id).filter(Boolean)
  const [aliases] = await Promise.all([fetchAliases(), fetchPresence(ids)])
  if (gen !== generation) return
  const entries = book.map((e) => {
    const alias = aliases.get(e.user.id)
    const user = { ...e.user }
    if (alias) user.localAlias = alias
    else delete user.localAlias
    return { ...e, user }
  })
  void ensurePeerAvatars(ids)
  await writeCache(entries)
  if (gen !== generation) return
  allContacts.value = entries
}

/** Single-flight unless forced; a forced load runs beside the one in flight. */
export function loadContacts(force = false): Promise<void> {
  if (inflight && !force) return inflight
  loading.value = true
  error.value = null
  const gen = generation
  const run: Promise<void> = load(gen)
    .catch((e: unknown) => {
      if (gen === generation) error.value = e instanceof Error ? e.message : CONTACTS_LOAD_FAILED
    })
    .finally(() => {
      if (inflight !== run) return // a later load owns the flags
      loading.value = false
      inflight = null
    })
  inflight = run
  return run
}

export const refreshContacts = () => loadContacts(true)

/** Saves the alias on the service first; only then the list and the cache follow. */
export async function setAlias(userId: string, alias: string | null | undefined): Promise<void> {
  await saveAlias(userId, alias)
  const text = (alias ?? '').trim()
  const current = allContacts.value.find((e) => e.user.id === userId)
  if (current) {
    allContacts.value = allContacts.value.map((e) => {
      if (e.user.id !== userId) return e
      const user = { ...e.user }
      if (text) user.localAlias = text
      else delete user.localAlias
      return { ...e, user }
    })
  }
  try {
    await (
      await getDb()
    ).execute(
      'INSERT OR REPLACE INTO contacts (user_id, relationship, local_alias, request_id) VALUES (?, ?, ?, ?)',
      [userId, current?.relationship ?? 'none', text || null, null],
    )
  } catch {
    /* the next load rewrites the table */
  }
}

export function useContacts() {
  return {
    allContacts,
    friends,
    contacts,
    loading,
    error,
    incomingRequestsCount,
    loadContacts,
    setAlias,
    refreshContacts,
  }
}
