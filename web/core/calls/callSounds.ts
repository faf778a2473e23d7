// The shared Web Audio context and the call sounds. (Skeleton.)
export function getAudioContext(): AudioContext {
  throw new Error('Web Audio API is not available')
}
export async function resumeAudioContext(): Promise<void> {}
export function playSound(_url: string, _volume = 0.3): void {}
export function startRingtone(): void {}
export function stopRingtone(): void {}
export function playConnectSound(): void {}
export function playDisconnectSound(): void {}
