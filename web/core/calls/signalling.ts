// Call signalling over the realtime socket: the state machine, the client frames, the server's
// call events, the header peer and the full reset. (Skeleton: bodies land with the signalling.)
import type { RealtimeEvent } from '../realtime/connectionManager'
import type { CallId, CallType } from './types'

export function startCall(_peerUserId: string, _type: CallType = 'audio', _peerName?: string): void {}
export function acceptCall(): void {}
export function rejectCall(_reason = 'rejected'): void {}
export function hangUp(): void {}
export function addCallParticipant(_callId: CallId, _userId: string): void {}
export function removeCallParticipant(_callId: CallId, _userId: string): void {}
export function handleCallEvent(_event: RealtimeEvent): void {}
export function showCallScreen(): void {}
export function hideCallScreen(): void {}
export function resetCall(): void {}
/** Installs the store's realtime handler and its sign-out reset (the entry module runs it once). */
export function installCallStore(): void {}
