// The composer's side of voice recording: start, cancel, and stop-and-send through the page.
import { computed, ref } from 'vue'
import { useVoiceRecorder } from '@/core/messaging'

export type SendVoice = (
  blob: Blob,
  durationSeconds: number,
  waveformPeaks: string,
  mimeType: string,
  replyId: number | null,
) => Promise<unknown>

export function useComposerVoice(options: {
  send: () => SendVoice | undefined
  replyId: () => number | null
  onSent: () => void
}) {
  const recorder = useVoiceRecorder()
  const { state } = recorder
  const stopping = ref(false)

  // The panel stands in for the row only once there is a recording; while the microphone is
  // being asked for, the row stays with its button waiting.
  const active = computed(() => state.value === 'recording' || state.value === 'processing')
  const requesting = computed(() => state.value === 'requesting')
  const error = computed(() => (state.value === 'error' ? recorder.errorMessage.value : null))
  // After the time limit the recording waits in "processing" for this button.
  const canSend = computed(
    () => !stopping.value && (state.value === 'recording' || recorder.limitReached.value),
  )

  function start(): void {
    if (!options.send() || active.value || requesting.value) return
    void recorder.start()
  }

  async function stopAndSend(): Promise<void> {
    const send = options.send()
    if (stopping.value || !send) return
    stopping.value = true
    let recording
    try {
      recording = await recorder.stop()
    } finally {
      stopping.value = false
      if (state.value === 'processing') recorder.reset()
    }
    if (!recording) return
    const sent = send(
      recording.blob,
      recording.durationSeconds,
      recording.waveformPeaks,
      recording.mimeType,
      options.replyId(),
    )
    options.onSent()
    // a failed send is shown in the thread
    await Promise.resolve(sent).catch(() => undefined)
  }

  return {
    state,
    durationSeconds: recorder.durationSeconds,
    active,
    requesting,
    error,
    canSend,
    start,
    stopAndSend,
    cancel: recorder.cancel,
  }
}
