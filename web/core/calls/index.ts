import { defineAsyncComponent } from 'vue'

// The call store: one module with module-level state that every importer shares. Read the state;
// change it only through the actions.
export {
  callState,
  currentCall,
  callPeerName,
  callPeerAvatarUrl,
  participantProfiles,
  participantsConnected,
  callScreenVisible,
  incomingWindowFailed,
  callError,
  isInCall,
  isCaller,
  callMuted,
  callDeafened,
  micFailed,
  cameraEnabled,
  callConnected,
  callDuration,
  remoteAudioTracks,
  remoteVideoTracks,
  localCameraTrack,
  callScreenShareEnabled,
  localScreenSharePublication,
  remoteScreenShareVideoTrack,
  remoteScreenShareAudioTrack,
  remoteScreenShareOwnerId,
  nativeScreenShareState,
  nativeCallScreenShareActive,
  nativeScreenShareEnded,
  nativeScreenShareUnavailable,
} from './callState'
export * from './types'
export * from './signalling'
export { openIncomingCallWindow, closeIncomingCallWindow } from './incomingWindow'
export {
  requestCallToken,
  connectToRoom,
  teardownRoom,
  setCallMuted,
  toggleCallMute,
  toggleCallDeafen,
  toggleCamera,
  ensureMicrophonePermission,
} from './room'
export * from './volumes'
export * from './callSounds'
export {
  SCREEN_IDENTITY_SUFFIX,
  isScreenShareIdentity,
  screenShareOwnerIdentity,
  screenShareIdentityFor,
  screenShareOwnerOf,
} from './screenShareIdentity'
export {
  captureDisplayMedia,
  wrapDisplayTracks,
  screenShareBitrate,
  toggleCallScreenShare,
  startNativeScreenShare,
  stopNativeScreenShare,
  startNativeCallScreenShare,
  stopNativeCallScreenShare,
  checkNativeShareSystem,
  NATIVE_SHARE_ENDED_EVENT,
} from './screenShare'
export * from './screenShareReport'
export { NATIVE_SHARE_ERROR, shareFailureText, tellShareFailed, shareRefusedAtPicker } from './shareNotice'
export { FIRST_MIC_TIMEOUT_MS } from './microphone'
export { createNoiseSlot, type NoiseSlot } from './noiseProcessor'
export {
  roomTrackEvent,
  trackSourceName,
  type RoomTrackEvent,
  type TrackKind,
  type TrackSourceName,
} from './roomPort'
export { registerVoiceChannel, voiceChannel, type VoiceChannelPort } from './voiceChannelSeam'
export { fetchCallHistory } from '../services/callHistory'
// The playback component loads with the first view that plays a call, not with the entry.
export const BoostedAudioTrack = defineAsyncComponent(() => import('./BoostedAudioTrack.vue'))
