// Per-user playback volumes (voice and screen-share sound), kept in the local database. (Skeleton.)
import { shallowRef } from 'vue'

export const userVoiceVolumes = shallowRef<Map<string, number>>(new Map())
export const userScreenShareVolumes = shallowRef<Map<string, number>>(new Map())
export function getUserVoiceVolume(userId: string): number {
  return userVoiceVolumes.value.get(userId) ?? 100
}
export function getUserScreenShareVolume(userId: string): number {
  return userScreenShareVolumes.value.get(userId) ?? 100
}
export function setUserVoiceVolume(_userId: string, _value: number): void {}
export function setUserScreenShareVolume(_userId: string, _value: number): void {}
export async function loadUserVolumes(): Promise<void> {}
