// The community store's permission answers beside the development service's own decision: for the
// owner alice, bob (a member with the role "Модератор") and carol (not a member), under channel
// overrides stored in either order, the store says a channel is readable exactly when the service
// hands out its conversation.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useCommunityStore } from '@/communities/store/communityStore'
import { CommunityPermissions as P } from '@/communities/store/permissionBits'
import { control, SERVICE, signIn, type Session } from './service'

const EVERYONE = '1'
const MODERATOR = '2'
const CHANNEL = '1'
type Override = { role_id?: string; user_id?: string; allow: number; deny: number }

const nodeFetch: typeof fetch = globalThis.fetch
const as = (s: Session, method: string, path: string, body?: unknown) =>
  nodeFetch(`${SERVICE}${path}`, {
    method,
    headers: { Authorization: `Bearer ${s.access_token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })

async function storeSays(login: string): Promise<boolean> {
  localStorage.clear()
  await signIn(login)
  setActivePinia(createPinia())
  const store = useCommunityStore()
  await store.showCommunity('1')
  return store.canReadChannel(CHANNEL)
}

beforeEach(() => control('reset'))

describe('permissions: the store and the service agree', () => {
  const cases: Array<[string, Override[]]> = [
    ['"@everyone" denies reading', [{ role_id: EVERYONE, allow: 0, deny: P.ReadMessages }]],
    [
      '"@everyone" denies, the role allows',
      [
        { role_id: EVERYONE, allow: 0, deny: P.ReadMessages },
        { role_id: MODERATOR, allow: P.ReadMessages, deny: 0 },
      ],
    ],
    [
      '"@everyone" denies, carol allowed',
      [
        { role_id: EVERYONE, allow: 0, deny: P.ReadMessages },
        { user_id: 'user-carol', allow: P.ReadMessages, deny: 0 },
      ],
    ],
    [
      'bob denied, "@everyone" and his role allow',
      [
        { user_id: 'user-bob', allow: 0, deny: P.ReadMessages },
        { role_id: MODERATOR, allow: P.ReadMessages, deny: 0 },
        { role_id: EVERYONE, allow: P.ReadMessages, deny: 0 },
      ],
    ],
  ]
  for (const [name, overrides] of cases) {
    for (const order of ['as listed', 'reversed'] as const) {
      it(`${name} (${order})`, async () => {
        const alice = (await control('login', { login: 'alice' })) as Session
        for (const o of order === 'reversed' ? [...overrides].reverse() : overrides) {
          expect((await as(alice, 'PUT', `/v1/channels/${CHANNEL}/permissions`, o)).status).toBe(204)
        }
        for (const login of ['alice', 'bob', 'carol']) {
          const s = (await control('login', { login })) as Session
          const served = await as(
            s,
            'GET',
            `/api/v1/chat/conversations/by-channel?community_id=1&channel_id=${CHANNEL}`,
          )
          expect(await storeSays(login), `${login}: the service answered ${served.status}`).toBe(
            served.status === 200,
          )
        }
      })
    }
  }
})
