// The user's own screen share into the joined voice channel: the browser capture, published by this
// page, or the desktop shell's native capture (owner "voice"), published under the user's screen
// identity. Either stops with the channel.
import { computed, markRaw, ref, shallowRef } from 'vue'
import type { LocalAudioTrack, LocalTrackPublication, LocalVideoTrack } from 'livekit-client'
import {
  captureDisplayMedia,
  nativeScreenShareState,
  screenShareBitrate,
  shareRefusedAtPicker,
  startNativeScreenShare,
  stopNativeScreenShare,
  wrapDisplayTracks,
  type NativeShareMode,
  type NativeShareQuality,
} from '@/core/calls'
import { appLog } from '@/core/shell/log'
import { VOICE_NATIVE_SHARE_ERROR, VOICE_SHARE_ERROR, shareFailureText } from './voiceTexts'
import type { VoiceRoom } from './voiceRoomPort'

export type VoiceShareMode = 'screen' | 'window' | 'tab' | 'audio'

export const SHARE_SOUND_BITRATE = 128_000

export interface LocalShareDeps {
  /** The held room, or null. */
  room(): VoiceRoom | null
  /** The joined channel (also the room's name), or null. */
  channelId(): string | null
  failed(text: string): void
}

function stopQuietly(track: { stop(): void } | undefined): void {
  try {
    track?.stop()
  } catch {
    /* already ended */
  }
}

export function useVoiceLocalShare(deps: LocalShareDeps) {
  const voiceScreenShareEnabled = ref(false)
  const voiceScreenShareType = ref<VoiceShareMode | null>(null)
  const voiceLocalScreenShareTrack = shallowRef<LocalTrackPublication | null>(null)
  let soundPublication: LocalTrackPublication | null = null
  let starting = false

  const ownNative = computed(() =>
    nativeScreenShareState.value?.owner === 'voice' ? nativeScreenShareState.value : null,
  )
  const voiceNativeScreenShareEnabled = computed(() => ownNative.value !== null)
  const voiceNativeScreenShareMode = computed<NativeShareMode | null>(() => ownNative.value?.mode ?? null)

  async function publishVideo(room: VoiceRoom, video: LocalVideoTrack, fps: number) {
    const settings = video.mediaStreamTrack.getSettings()
    const frameRate = Math.round(settings.frameRate ?? 0) || fps
    const width = settings.width || 1920
    const height = settings.height || 1080
    return room.publishTrack(video, {
      source: 'screen_share',
      videoCodec: 'h264',
      // layers only where the encoder keeps up; a fast share goes out as one stream
      simulcast: frameRate <= 30,
      degradationPreference: 'maintain-framerate',
      screenShareEncoding: {
        maxBitrate: screenShareBitrate(width, height, frameRate),
        maxFramerate: frameRate,
      },
    })
  }

  async function startVoiceScreenShare(mode: VoiceShareMode, fps = 60): Promise<void> {
    const room = deps.room()
    if (!room || voiceScreenShareEnabled.value || starting) return
    starting = true
    let captured: { videoTrack?: MediaStreamTrack; audioTrack?: MediaStreamTrack } = {}
    let wrapped: { video?: LocalVideoTrack; audio?: LocalAudioTrack } = {}
    const left = () => deps.room() !== room
    const dropCapture = () => {
      for (const t of [wrapped.video, wrapped.audio, captured.videoTrack, captured.audioTrack]) stopQuietly(t)
    }
    try {
      captured = await captureDisplayMedia(mode, fps)
      wrapped = await wrapDisplayTracks(captured.videoTrack, captured.audioTrack)
      // The channel was left while the picker was open: nothing is published into a room left.
      if (left()) return dropCapture()
      if (wrapped.video) {
        const pub = await publishVideo(room, wrapped.video, fps)
        if (left()) return dropCapture()
        voiceLocalScreenShareTrack.value = markRaw(pub)
      }
      if (wrapped.audio) {
        const pub = await room.publishTrack(wrapped.audio, {
          source: 'screen_share_audio',
          audioPreset: { maxBitrate: SHARE_SOUND_BITRATE },
        })
        if (left()) return dropCapture()
        soundPublication = markRaw(pub)
      }
      voiceScreenShareEnabled.value = true
      voiceScreenShareType.value = mode
      followEnd(captured.videoTrack ?? captured.audioTrack)
    } catch (e) {
      if (shareRefusedAtPicker(e)) appLog('info', '[community] the share picker was closed:', e)
      else if (left()) appLog('warn', '[community] a share of a channel already left failed:', e)
      else {
        appLog('error', '[community] startVoiceScreenShare failed:', e)
        deps.failed(shareFailureText(e, VOICE_SHARE_ERROR))
      }
      // what was captured but never published would go on capturing
      dropCapture()
      await stopVoiceScreenShare()
    } finally {
      starting = false
    }
  }

  /** The browser's own "stop sharing" ends the capture; the library unpublishes it, we follow. */
  function followEnd(track: MediaStreamTrack | undefined): void {
    const publication = voiceLocalScreenShareTrack.value ?? soundPublication
    track?.addEventListener('ended', () => {
      if (publication && (voiceLocalScreenShareTrack.value ?? soundPublication) === publication)
        void stopVoiceScreenShare()
    })
  }

  async function stopVoiceScreenShare(): Promise<void> {
    const room = deps.room()
    const tracks = [voiceLocalScreenShareTrack.value?.track, soundPublication?.track]
    clearLocalShare()
    if (!room) return
    for (const track of tracks) {
      if (track)
        await room
          .unpublishTrack(track)
          .catch((e: unknown) => console.warn('[community] unpublish failed:', e))
    }
  }

  function clearLocalShare(): void {
    voiceLocalScreenShareTrack.value = null
    soundPublication = null
    voiceScreenShareEnabled.value = false
    voiceScreenShareType.value = null
  }

  async function startNativeVoiceScreenShare(
    sourceId: string,
    sourceName: string,
    mode: NativeShareMode,
    quality: NativeShareQuality = 'medium',
    fps = 30,
    captureAudio = true,
  ): Promise<void> {
    const roomName = deps.channelId()
    if (!roomName || voiceNativeScreenShareEnabled.value) return
    try {
      await startNativeScreenShare({
        owner: 'voice',
        roomName,
        sourceId,
        sourceName,
        mode,
        quality,
        fps,
        captureAudio,
      })
    } catch (e) {
      appLog('error', '[community] startNativeVoiceScreenShare failed:', e)
      if (deps.channelId() === roomName) deps.failed(shareFailureText(e, VOICE_NATIVE_SHARE_ERROR))
      return
    }
    // Left (or moved to another channel) while the share was starting: it must not stay behind.
    if (deps.channelId() !== roomName) await stopNativeVoiceScreenShare()
  }

  async function stopNativeVoiceScreenShare(): Promise<void> {
    if (nativeScreenShareState.value?.owner === 'voice') await stopNativeScreenShare()
  }

  return {
    /** What the store shows of the own shares. */
    members: {
      voiceScreenShareEnabled,
      voiceScreenShareType,
      voiceLocalScreenShareTrack,
      voiceNativeScreenShareEnabled,
      voiceNativeScreenShareMode,
      startVoiceScreenShare,
      stopVoiceScreenShare,
      startNativeVoiceScreenShare,
      stopNativeVoiceScreenShare,
    },
    clearLocalShare,
    stopNativeVoiceScreenShare,
  }
}
