// Screen identities, the browser share of a call and the one native share of the application.
// (Skeleton.)
import type {
  DisplayCaptureMode,
  NativeScreenShareRequest,
  NativeShareMode,
  NativeShareQuality,
} from './types'

export const SCREEN_IDENTITY_SUFFIX = '-screen'
export function isScreenShareIdentity(identity: string): boolean {
  return identity.endsWith(SCREEN_IDENTITY_SUFFIX)
}
export function screenShareOwnerIdentity(identity: string): string {
  return isScreenShareIdentity(identity) ? identity.slice(0, -SCREEN_IDENTITY_SUFFIX.length) : identity
}
export function screenShareIdentityFor(userId: string): string {
  return userId + SCREEN_IDENTITY_SUFFIX
}
export function screenShareOwnerOf(_identity: string): string | null {
  return null
}
export async function captureDisplayMedia(
  _mode: DisplayCaptureMode,
  _fps = 60,
): Promise<{ videoTrack?: MediaStreamTrack; audioTrack?: MediaStreamTrack }> {
  throw new Error('not built')
}
export function screenShareBitrate(width: number, height: number, fps: number): number {
  return Math.round(Math.min(10_000_000, Math.max(1_500_000, width * height * fps * 0.05)))
}
export async function toggleCallScreenShare(): Promise<void> {}
/** Clears the call's browser share and the shown remote share (the room's teardown runs it). */
export function clearCallScreenShare(): void {}
export async function startNativeScreenShare(_request: NativeScreenShareRequest): Promise<void> {}
export async function stopNativeScreenShare(): Promise<void> {}
export async function startNativeCallScreenShare(
  _sourceId: string,
  _sourceName: string,
  _mode: NativeShareMode,
  _quality: NativeShareQuality = 'medium',
  _fps = 30,
  _captureAudio = true,
): Promise<void> {}
export async function stopNativeCallScreenShare(): Promise<void> {}
