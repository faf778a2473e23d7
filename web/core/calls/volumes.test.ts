import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const db = vi.hoisted(() => ({ select: vi.fn(), execute: vi.fn() }))
const getDb = vi.hoisted(() => vi.fn())
vi.mock('../db/db', () => ({ getDb }))

import {
  __resetVolumesForTests,
  getUserScreenShareVolume,
  getUserVoiceVolume,
  loadUserVolumes,
  setUserScreenShareVolume,
  setUserVoiceVolume,
  userVoiceVolumes,
} from './volumes'

beforeEach(() => {
  vi.useFakeTimers()
  __resetVolumesForTests()
  db.select.mockReset().mockResolvedValue([])
  db.execute.mockReset().mockResolvedValue({ rowsAffected: 1, lastInsertId: 0 })
  getDb.mockReset().mockResolvedValue(db)
})
afterEach(() => vi.useRealTimers())

describe('volumes', () => {
  it.each([
    [250, 200],
    [200, 200],
    [150.4, 150],
    [0, 0],
    [-5, 0],
  ])('a volume of %s is kept as %s', (given, kept) => {
    setUserVoiceVolume('bob', given)
    expect(getUserVoiceVolume('bob')).toBe(kept)
  })

  it('a user never stored plays at 100, and the two kinds are apart', () => {
    setUserScreenShareVolume('bob', 40)
    expect(getUserVoiceVolume('bob')).toBe(100)
    expect(getUserScreenShareVolume('bob')).toBe(40)
  })

  it('every change replaces the map, so watchers see it', () => {
    const before = userVoiceVolumes.value
    setUserVoiceVolume('bob', 120)
    expect(userVoiceVolumes.value).not.toBe(before)
  })

  it('three changes within 500 ms write one row with the last value; other users and tables apart', async () => {
    setUserVoiceVolume('bob', 110)
    await vi.advanceTimersByTimeAsync(200)
    setUserVoiceVolume('bob', 120)
    await vi.advanceTimersByTimeAsync(200)
    setUserVoiceVolume('bob', 130)
    setUserScreenShareVolume('bob', 50)
    setUserVoiceVolume('carol', 90)
    await vi.advanceTimersByTimeAsync(499)
    expect(db.execute).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(db.execute).toHaveBeenCalledTimes(3)
    const [sql, values] = db.execute.mock.calls[0]
    expect(sql).toBe(
      'INSERT INTO user_voice_volumes (user_id, volume, updated_at) VALUES (?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET volume = ?, updated_at = ?',
    )
    expect(values).toEqual(['bob', 130, expect.any(String), 130, values[2]])
    expect(db.execute.mock.calls[1][0]).toContain('INSERT INTO user_screen_share_volumes ')
  })

  it('a failed save is logged and the value stays in memory', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    db.execute.mockRejectedValueOnce(new Error('disk I/O error'))
    setUserVoiceVolume('bob', 70)
    await vi.advanceTimersByTimeAsync(500)
    expect(warn).toHaveBeenCalledWith('[voiceVolume] failed to save user_voice_volumes:', expect.any(Error))
    expect(getUserVoiceVolume('bob')).toBe(70)
  })

  it('loads both tables once per page life; a failure is logged and tried again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    getDb.mockRejectedValueOnce(new Error('locked'))
    await loadUserVolumes()
    expect(warn).toHaveBeenCalledWith('[voiceVolume] failed to load volumes:', expect.any(Error))
    expect(getUserVoiceVolume('bob')).toBe(100)

    db.select.mockClear()
    db.select.mockImplementation(async (sql: string) =>
      sql === 'SELECT user_id, volume FROM user_voice_volumes'
        ? [{ user_id: 'bob', volume: 150 }]
        : [{ user_id: 'bob', volume: 30 }],
    )
    await loadUserVolumes()
    expect(getUserVoiceVolume('bob')).toBe(150)
    expect(getUserScreenShareVolume('bob')).toBe(30)
    await loadUserVolumes()
    expect(db.select).toHaveBeenCalledTimes(2)
  })
})
