// Per-user playback volumes (voice and screen-share sound) in whole percent, kept in the local
// database. Reads happen once per page life; each change is saved 500 ms after the last change of
// the same user and table.
import { shallowRef, type ShallowRef } from 'vue'
import { getDb } from '../db/db'

export const VOICE_VOLUME_TABLE = 'user_voice_volumes'
export const SCREEN_SHARE_VOLUME_TABLE = 'user_screen_share_volumes'
export const VOLUME_SAVE_DELAY_MS = 500
export const MAX_VOLUME = 200

type VolumeTable = typeof VOICE_VOLUME_TABLE | typeof SCREEN_SHARE_VOLUME_TABLE

export const userVoiceVolumes = shallowRef<Map<string, number>>(new Map())
export const userScreenShareVolumes = shallowRef<Map<string, number>>(new Map())

let loaded = false
let loading: Promise<void> | null = null
const saveTimers = new Map<string, ReturnType<typeof setTimeout>>()

export function getUserVoiceVolume(userId: string): number {
  return userVoiceVolumes.value.get(userId) ?? 100
}

export function getUserScreenShareVolume(userId: string): number {
  return userScreenShareVolumes.value.get(userId) ?? 100
}

export function clampVolume(value: number): number {
  const v = Math.round(Number(value))
  return Number.isFinite(v) ? Math.min(MAX_VOLUME, Math.max(0, v)) : 100
}

function setVolume(
  map: ShallowRef<Map<string, number>>,
  table: VolumeTable,
  userId: string,
  value: number,
): void {
  const volume = clampVolume(value)
  const next = new Map(map.value)
  next.set(userId, volume)
  map.value = next
  scheduleSave(table, userId, volume)
}

export function setUserVoiceVolume(userId: string, value: number): void {
  setVolume(userVoiceVolumes, VOICE_VOLUME_TABLE, userId, value)
}

export function setUserScreenShareVolume(userId: string, value: number): void {
  setVolume(userScreenShareVolumes, SCREEN_SHARE_VOLUME_TABLE, userId, value)
}

function scheduleSave(table: VolumeTable, userId: string, volume: number): void {
  const key = `${table}:${userId}`
  const pending = saveTimers.get(key)
  if (pending !== undefined) clearTimeout(pending)
  saveTimers.set(
    key,
    setTimeout(() => {
      saveTimers.delete(key)
      void saveVolume(table, userId, volume)
    }, VOLUME_SAVE_DELAY_MS),
  )
}

async function saveVolume(table: VolumeTable, userId: string, volume: number): Promise<void> {
  const at = new Date().toISOString()
  try {
    const db = await getDb()
    await db.execute(
      `INSERT INTO ${table} (user_id, volume, updated_at) VALUES (?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET volume = ?, updated_at = ?`,
      [userId, volume, at, volume, at],
    )
  } catch (e) {
    console.warn(`[voiceVolume] failed to save ${table}:`, e)
  }
}

async function readTable(table: VolumeTable): Promise<Map<string, number>> {
  const db = await getDb()
  const rows = await db.select<{ user_id: string; volume: number }>(`SELECT user_id, volume FROM ${table}`)
  return new Map(rows.map((r) => [String(r.user_id), clampVolume(r.volume)]))
}

/** Loads both tables once per page life; a failure is logged and tried again next time. */
export function loadUserVolumes(): Promise<void> {
  if (loaded) return Promise.resolve()
  loading ??= (async () => {
    try {
      const [voice, screen] = await Promise.all([
        readTable(VOICE_VOLUME_TABLE),
        readTable(SCREEN_SHARE_VOLUME_TABLE),
      ])
      // Changes made while the tables were read win over the stored values.
      userVoiceVolumes.value = new Map([...voice, ...userVoiceVolumes.value])
      userScreenShareVolumes.value = new Map([...screen, ...userScreenShareVolumes.value])
      loaded = true
    } catch (e) {
      console.warn('[voiceVolume] failed to load volumes:', e)
    } finally {
      loading = null
    }
  })()
  return loading
}

/** Tests: forget what was loaded and drop pending saves. */
export function __resetVolumesForTests(): void {
  loaded = false
  loading = null
  for (const t of saveTimers.values()) clearTimeout(t)
  saveTimers.clear()
  userVoiceVolumes.value = new Map()
  userScreenShareVolumes.value = new Map()
}
