// The call's media room: token, single-flight connection, events and track routing, mute, deafen,
// camera, timer, lost-room reset and teardown. (Skeleton.)
import type { CallType, VoiceToken } from './types'
import type { CallRoom } from './roomPort'

export async function requestCallToken(_roomName: string): Promise<VoiceToken> {
  throw new Error('not built')
}
export async function connectToRoom(_roomName: string, _type: CallType): Promise<void> {}
export function teardownRoom(): void {}
export function setCallMuted(_muted: boolean): void {}
export function toggleCallMute(): void {}
export function toggleCallDeafen(): void {}
export async function toggleCamera(): Promise<void> {}
export async function ensureMicrophonePermission(): Promise<void> {}
/** The room while one exists (screen share uses it). */
export function getCallRoom(): CallRoom | null {
  return null
}
