// Users, contacts and the media cache against the development service, with the cache database in
// sql.js and the fs plugin played by the Node stand-in in a temporary app data folder.
import * as fs from 'node:fs'
import * as os from 'node:os'
import * as nodePath from 'node:path'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  addContact,
  cancelRequest,
  fetchAliases,
  fetchContactBook,
  fetchIncomingRequests,
  ignoreContact,
  removeFriend,
  respondToRequest,
  saveAlias,
  searchUsers,
} from '@/core/contacts/contactsApi'
import { useContacts } from '@/core/contacts/useContacts'
import { contactDisplayName } from '@/core/contacts/userDisplay'
import { __setDbOpenerForTests, getDb } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { getCachedMediaUrl } from '@/core/media/mediaCache'
import { ensurePeerAvatars, getPeerAvatarUrl } from '@/core/media/peerAvatars'
import { uploadMedia } from '@/core/services/mediaApi'
import { runSessionResets } from '@/core/session/sessionReset'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'
import { installFsStandIn } from '@/core/shell/fs-stand-in'
import { useUserStore } from '@/core/users/userStore'
import { control, requestCount, SERVICE, signIn, type Session } from './service'

const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
)

let db: SqlJsHandle
let appData: string
let sockets: WebSocket[]

beforeAll(() => {
  // One folder for the file: the app data directory is resolved once per page life.
  appData = fs.mkdtempSync(nodePath.join(os.tmpdir(), 'kavro-people-'))
})

afterAll(() => fs.rmSync(appData, { recursive: true, force: true }))

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  fs.rmSync(nodePath.join(appData, 'media'), { recursive: true, force: true })
  installFsStandIn(installFakeBridge(), appData)
  db = await openSqlJs()
  __setDbOpenerForTests(async () => db)
  await getDb()
  setActivePinia(createPinia())
  sockets = []
})

afterEach(async () => {
  for (const s of sockets) s.close()
  await runSessionResets()
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

/** Another user's realtime socket: that user is online while it is open. */
async function goOnline(login: string): Promise<void> {
  const s = await control<Session>('login', { login })
  const res = await fetch(`${SERVICE}/api/v1/chat/ws-ticket`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${s.access_token}` },
  })
  const { ticket } = (await res.json()) as { ticket: string }
  const ws = new WebSocket(
    `${SERVICE.replace(/^http/, 'ws')}/api/v1/chat/ws?user_id=${s.user_id}&ws_ticket=${ticket}`,
  )
  sockets.push(ws)
  await new Promise((resolve, reject) => {
    ws.onopen = resolve
    ws.onerror = reject
  })
}

/** Sign-out and sign-in of another account in the same page. */
async function switchTo(login: string): Promise<void> {
  await runSessionResets()
  localStorage.clear()
  await signIn(login)
}

describe('users store over HTTP', () => {
  it('asks for several profiles in one request, never for the own id; an unknown id gets an empty profile', async () => {
    await signIn('alice')
    const users = useUserStore()
    await users.ensureProfiles(['user-bob', 'user-carol', 'user-ghost', 'user-alice'])
    await vi.waitFor(() => expect(users.profileRecord('user-ghost')).toBeDefined())
    expect(users.displayName('user-bob')).toBe('Борис Петров')
    expect(users.avatarMediaId('user-bob')).toBe('seed-avatar-bob')
    expect(users.avatarMediaId('user-carol')).toBeNull()
    expect(users.displayName('user-ghost', 'Неизвестный')).toBe('Неизвестный')
    expect(users.profileRecord('user-alice')).toBeUndefined()
    expect(await requestCount('POST', '/api/v1/chat/users/profiles')).toBe(1)
    const rows = await db.select<{ user_id: string }>('SELECT user_id FROM user_profiles ORDER BY user_id')
    expect(rows.map((r) => r.user_id)).toEqual(['user-bob', 'user-carol', 'user-ghost'])

    await users.ensureProfiles(['user-bob', 'user-ghost'])
    await new Promise((r) => setTimeout(r, 100))
    expect(await requestCount('POST', '/api/v1/chat/users/profiles')).toBe(1)
  })
})

describe('contacts over HTTP', () => {
  it('shows the cached book first, then the book with aliases and presence', async () => {
    await signIn('alice')
    await db.execute("INSERT INTO contacts (user_id, relationship) VALUES ('user-bob', 'mutual')")
    useUserStore().ingestUserFields('user-bob', { firstName: 'Боб', lastName: 'из кэша' })
    await saveAlias('user-carol', '  Кэрол ')
    await goOnline('carol')
    await control('faults', { path: '/v1/users/contacts/book', delay_ms: 300, pass_through: true })

    const c = useContacts()
    const load = c.loadContacts()
    await vi.waitFor(() =>
      expect(c.allContacts.value.map((e) => contactDisplayName(e.user))).toEqual(['Боб из кэша']),
    )
    await load
    expect(c.error.value).toBeNull()
    expect(c.contacts.value.map((e) => [contactDisplayName(e.user), e.relationship])).toEqual([
      ['Кэрол', 'incoming_added'], // online, before the friend
      ['Борис Петров', 'mutual'],
    ])
    expect(c.friends.value.map((e) => e.user.id)).toEqual(['user-bob'])
    expect(c.incomingRequestsCount.value).toBe(0)
    expect(
      await db.select('SELECT user_id, relationship, local_alias FROM contacts ORDER BY user_id'),
    ).toEqual([
      { user_id: 'user-bob', relationship: 'mutual', local_alias: null },
      { user_id: 'user-carol', relationship: 'incoming_added', local_alias: 'Кэрол' },
    ])
    // the peers' avatars came along, through the disk cache
    await vi.waitFor(() => expect(getPeerAvatarUrl('user-bob')).toMatch(/^blob:/))
  })

  it('a friend request is sent, accepted, renamed, removed; a request is cancelled; an addition is ignored', async () => {
    await signIn('alice')
    expect((await searchUsers('  Карина ')).map((u) => [u.id, u.relationship])).toEqual([
      ['user-carol', 'incoming_added'],
    ])
    expect(await addContact('user-newbie')).toEqual({ status: 'pending' })

    await switchTo('newbie')
    const [incoming] = await fetchIncomingRequests()
    expect(incoming.user.id).toBe('user-alice')
    await respondToRequest(incoming.request.id, true)

    await switchTo('alice')
    const c = useContacts()
    await c.loadContacts()
    expect(c.friends.value.map((e) => e.user.id).sort()).toEqual(['user-bob', 'user-newbie'])
    await c.setAlias('user-newbie', '  Новичок ')
    expect((await fetchAliases()).get('user-newbie')).toBe('Новичок')
    await c.setAlias('user-newbie', '   ')
    expect((await fetchAliases()).has('user-newbie')).toBe(false)

    await removeFriend('user-newbie')
    await c.refreshContacts()
    expect(c.friends.value.map((e) => e.user.id)).toEqual(['user-bob'])

    await addContact('user-newbie')
    const outgoing = (await fetchContactBook()).find((e) => e.user.id === 'user-newbie')
    expect(outgoing?.relationship).toBe('request_outgoing')
    await cancelRequest(outgoing!.contact_request_id!)
    await ignoreContact('user-carol')
    await c.refreshContacts()
    expect(c.allContacts.value.map((e) => [e.user.id, e.relationship])).toEqual([['user-bob', 'mutual']])
  })
})

describe('media cache over HTTP', () => {
  it('an uploaded picture is downloaded once into the media folder and then served from the disk', async () => {
    await signIn('alice')
    const up = await uploadMedia(new Blob([PNG], { type: 'image/png' }))
    const url = await getCachedMediaUrl(up.media_id)
    expect(url).toMatch(/^blob:/)
    const file = nodePath.join(appData, 'media', `full-${up.media_id}.png`)
    expect(new Uint8Array(fs.readFileSync(file))).toEqual(PNG)
    expect(await db.select('SELECT kind, mime_type, file_size FROM media_cache')).toEqual([
      { kind: 'full', mime_type: 'image/png', file_size: PNG.length },
    ])

    await runSessionResets() // a new page life: the object URL is made again from the file
    await signIn('alice')
    expect(await getCachedMediaUrl(up.media_id)).toMatch(/^blob:/)
    expect(await requestCount('GET', `/api/v1/media/files/${up.media_id}`)).toBe(1)
  })

  it('peer avatars of the service users are cached on disk', async () => {
    await signIn('alice')
    await ensurePeerAvatars(['user-bob', 'user-carol'])
    await vi.waitFor(() => expect(getPeerAvatarUrl('user-bob')).toMatch(/^blob:/))
    expect(getPeerAvatarUrl('user-carol')).toBeNull()
    expect(fs.readdirSync(nodePath.join(appData, 'media'))).toEqual(['full-seed-avatar-bob.png'])
  })
})
