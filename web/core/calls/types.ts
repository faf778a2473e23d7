// Records of a call, as the chat service sends them and as the store keeps them.

export type CallState = 'idle' | 'inviting' | 'ringing' | 'active'
export type CallType = 'audio' | 'video'
/** The service's call identifier, kept as received and compared by equality. */
export type CallId = string | number

export interface Call {
  callId: CallId
  callerId: string
  calleeId: string
  roomName: string
  type: CallType
  participants: string[]
}

/** The `payload` of a realtime call event, passed through unchanged (snake_case). */
export interface CallEventPayload {
  call_id?: CallId
  caller_id?: string
  callee_id?: string
  room_name?: string
  type?: CallType
  participants?: string[]
  caller_name?: string
  user_id?: string
  reason?: string
  [key: string]: unknown
}

export interface CallParticipantProfile {
  name: string
  avatarUrl: string | null
}

export interface VoiceToken {
  token: string
  url: string
}

export type NativeScreenShareOwner = 'voice' | 'call'
export type NativeShareMode = 'screen' | 'window' | 'audio'
export type NativeShareQuality = 'low' | 'medium' | 'high' | 'original'

export interface NativeScreenShareRequest {
  owner: NativeScreenShareOwner
  roomName: string
  sourceId: string
  sourceName: string
  mode: NativeShareMode
  quality?: NativeShareQuality
  fps?: number
  captureAudio?: boolean
}

export interface NativeScreenShareState {
  owner: NativeScreenShareOwner
  roomName: string
  sourceId: string
  sourceName: string
  mode: NativeShareMode
  captureAudio: boolean
}

/** Browser display capture modes; "native" is refused (it takes the native path). */
export type DisplayCaptureMode = 'screen' | 'window' | 'tab' | 'audio' | 'native'
