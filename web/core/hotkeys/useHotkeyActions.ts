// What the three hotkeys do: they act on the running call, else on the joined voice channel, else
// nothing. Installed by the root component for the page's life.
import { onMounted, onUnmounted, watch } from 'vue'
import type { VoiceChannelPort } from '../calls'
import { registerHotkeys, setHotkeyHandlers } from './hotkeyEngine'
import { pushToTalkEnabled, pushToTalkPressed, pushToTalkTailMs } from './pushToTalk'

export const SOUND_ON_URL = '/call_connect.wav'
export const SOUND_OFF_URL = '/call_disconnect.wav'
const FEEDBACK_VOLUME = 0.3

// The call store loads on its own (it is not part of the first page's scripts); until it has,
// no call can run and the hotkeys act on nothing.
type CallStore = typeof import('../calls')
let calls: CallStore | null = null
const callStore = (): Promise<CallStore> => import('../calls')

const inCall = (): boolean => calls !== null && calls.callState.value !== 'idle'

function joinedVoice(): VoiceChannelPort | null {
  const voice = calls?.voiceChannel() ?? null
  return voice && voice.isJoined() ? voice : null
}

// The sound follows what really happened: a toggle that changed nothing (a call with no room yet,
// a store that refused) stays silent.
function toggleWithFeedback(read: () => boolean, toggle: () => void): void {
  const before = read()
  toggle()
  const after = read()
  if (after !== before) calls?.playSound(after ? SOUND_OFF_URL : SOUND_ON_URL, FEEDBACK_VOLUME)
}

function toggleMic(): void {
  if (calls && inCall()) return toggleWithFeedback(() => calls!.callMuted.value, calls.toggleCallMute)
  const voice = joinedVoice()
  if (voice) toggleWithFeedback(voice.voiceMuted.bind(voice), voice.toggleVoiceMute.bind(voice))
}

function toggleDeafen(): void {
  if (calls && inCall()) return toggleWithFeedback(() => calls!.callDeafened.value, calls.toggleCallDeafen)
  const voice = joinedVoice()
  if (voice) toggleWithFeedback(voice.voiceDeafened.bind(voice), voice.toggleVoiceDeafen.bind(voice))
}

const canTalk = (): boolean => inCall() || joinedVoice() !== null

function deafened(): boolean {
  if (calls && inCall()) return calls.callDeafened.value
  return joinedVoice()?.voiceDeafened() ?? false
}

function setMicMuted(muted: boolean): void {
  if (calls && inCall()) calls.setCallMuted(muted)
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
    void callStore()
      .then((store) => (calls = store))
      .catch((e: unknown) => console.warn('[hotkeys] the call store failed to load:', e))
    setHotkeyHandlers({ toggleMic, toggleDeafen, pushToTalkStart, pushToTalkEnd })
    void registerHotkeys()
  })

  onUnmounted(() => {
    cancelTail()
    pushToTalkPressed.value = false
    setHotkeyHandlers({ toggleMic: () => {}, toggleDeafen: () => {} })
  })
}
