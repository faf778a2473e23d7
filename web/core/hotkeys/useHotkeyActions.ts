// What the three hotkeys do: they act on the running call, else on the joined voice channel, else
// nothing. Installed by the root component for the page's life.
import { onMounted, onUnmounted, watch } from 'vue'
import {
  callDeafened,
  callMuted,
  callState,
  playSound,
  setCallMuted,
  toggleCallDeafen,
  toggleCallMute,
  voiceChannel,
  type VoiceChannelPort,
} from '../calls'
import { registerHotkeys, setHotkeyHandlers } from './hotkeyEngine'
import { pushToTalkEnabled, pushToTalkPressed, pushToTalkTailMs } from './pushToTalk'

export const SOUND_ON_URL = '/call_connect.wav'
export const SOUND_OFF_URL = '/call_disconnect.wav'
const FEEDBACK_VOLUME = 0.3

const inCall = (): boolean => callState.value !== 'idle'

function joinedVoice(): VoiceChannelPort | null {
  const voice = voiceChannel()
  return voice && voice.isJoined() ? voice : null
}

// The sound follows what really happened: a toggle that changed nothing (a call with no room yet,
// a store that refused) stays silent.
function toggleWithFeedback(read: () => boolean, toggle: () => void): void {
  const before = read()
  toggle()
  const after = read()
  if (after !== before) playSound(after ? SOUND_OFF_URL : SOUND_ON_URL, FEEDBACK_VOLUME)
}

function toggleMic(): void {
  if (inCall()) return toggleWithFeedback(() => callMuted.value, toggleCallMute)
  const voice = joinedVoice()
  if (voice) toggleWithFeedback(voice.voiceMuted.bind(voice), voice.toggleVoiceMute.bind(voice))
}

function toggleDeafen(): void {
  if (inCall()) return toggleWithFeedback(() => callDeafened.value, toggleCallDeafen)
  const voice = joinedVoice()
  if (voice) toggleWithFeedback(voice.voiceDeafened.bind(voice), voice.toggleVoiceDeafen.bind(voice))
}

const canTalk = (): boolean => inCall() || joinedVoice() !== null

function deafened(): boolean {
  if (inCall()) return callDeafened.value
  return joinedVoice()?.voiceDeafened() ?? false
}

function setMicMuted(muted: boolean): void {
  if (inCall()) setCallMuted(muted)
  else joinedVoice()?.setVoiceMuted(muted)
}

export function useHotkeyActions(): void {
  let tail: ReturnType<typeof setTimeout> | null = null

  function cancelTail(): void {
    if (tail !== null) clearTimeout(tail)
    tail = null
  }

  function endPushToTalk(): void {
    pushToTalkPressed.value = false
    setMicMuted(true)
  }

  function pushToTalkStart(): void {
    if (!pushToTalkEnabled.value || !canTalk() || deafened()) return
    cancelTail()
    if (pushToTalkPressed.value) return
    pushToTalkPressed.value = true
    setMicMuted(false)
  }

  function pushToTalkEnd(): void {
    if (!pushToTalkPressed.value) return
    cancelTail()
    const delay = pushToTalkTailMs.value
    if (delay <= 0) return endPushToTalk()
    tail = setTimeout(() => {
      tail = null
      endPushToTalk()
    }, delay)
  }

  // At once, not at the next render: a release delay must not outlive the mode it belongs to.
  watch(
    pushToTalkEnabled,
    (on) => {
      cancelTail()
      pushToTalkPressed.value = false
      if (!canTalk()) return
      if (on) setMicMuted(true)
      else if (!deafened()) setMicMuted(false)
    },
    { flush: 'sync' },
  )

  onMounted(() => {
    setHotkeyHandlers({ toggleMic, toggleDeafen, pushToTalkStart, pushToTalkEnd })
    void registerHotkeys()
  })

  onUnmounted(() => {
    cancelTail()
    pushToTalkPressed.value = false
    setHotkeyHandlers({ toggleMic: () => {}, toggleDeafen: () => {} })
  })
}
