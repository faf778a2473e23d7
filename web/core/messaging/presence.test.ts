import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runSessionResets } from '../session/sessionReset'
import {
  fetchPresence,
  formatLastSeen,
  getLastSeenAt,
  isUserOnline,
  presence,
  setUserOffline,
  setUserOnline,
} from './presence'

let bodies: unknown[]
beforeEach(() => {
  presence.clear()
  bodies = []
  vi.stubGlobal('fetch', async (_url: string, init: RequestInit = {}) => {
    bodies.push(JSON.parse(String(init.body)))
    return new Response(
      JSON.stringify({
        data: [
          { user_id: 'a', is_online: 1, last_seen_at: null },
          { user_id: 'b', is_online: false, last_seen_at: '2024-05-01T10:00:00Z' },
          { user_id: '', is_online: true },
          'junk',
        ],
      }),
      { status: 200 },
    )
  })
})
afterEach(() => vi.unstubAllGlobals())

describe('presence map', () => {
  it('asks once for distinct non-empty ids and keeps only entries with a user id', async () => {
    await fetchPresence(['a', '', 'b', 'a'])
    expect(bodies).toEqual([{ user_ids: ['a', 'b'] }])
    expect([...presence.keys()]).toEqual(['a', 'b'])
    expect([isUserOnline('a'), isUserOnline('b'), isUserOnline('zzz')]).toEqual([true, false, false])
    expect(getLastSeenAt('b')).toBe('2024-05-01T10:00:00Z')
    await fetchPresence(['', ''])
    expect(bodies).toHaveLength(1)
  })

  it('realtime changes replace the entry; sign-out empties the map', async () => {
    expect(setUserOffline('a', '')).toEqual({ userId: 'a', isOnline: false, lastSeenAt: null })
    expect(setUserOnline('a')).toEqual({ userId: 'a', isOnline: true, lastSeenAt: null })
    setUserOffline('b', '2024-01-01T00:00:00Z')
    expect(getLastSeenAt('b')).toBe('2024-01-01T00:00:00Z')
    await runSessionResets()
    expect(presence.size).toBe(0)
  })

  it('a failed request reaches the caller', async () => {
    vi.stubGlobal('fetch', async () => new Response('{"code":"x","message":"нет"}', { status: 500 }))
    await expect(fetchPresence(['a'])).rejects.toThrow('нет')
  })
})

describe('formatLastSeen', () => {
  const now = new Date(2024, 4, 10, 15, 30)
  it.each([
    [null, 'офлайн'],
    ['not a date', 'офлайн'],
    [new Date(2024, 4, 10, 0, 5).toISOString(), 'был(а) в сети сегодня в 00:05'],
    [new Date(2024, 4, 9, 23, 59).toISOString(), 'был(а) в сети вчера в 23:59'],
    [new Date(2024, 4, 8, 9, 1).toISOString(), 'был(а) в сети 8 мая в 09:01'],
    [new Date(2023, 11, 31, 18, 0).toISOString(), 'был(а) в сети 31 декабря 2023 г. в 18:00'],
  ])('%s → %s', (at, text) => {
    expect(formatLastSeen(at, now)).toBe(text)
  })

  it('"yesterday" crosses a month boundary', () => {
    expect(formatLastSeen(new Date(2024, 1, 29, 8, 0).toISOString(), new Date(2024, 2, 1, 8, 0))).toBe(
      'был(а) в сети вчера в 08:00',
    )
  })
})
